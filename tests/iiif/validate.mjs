// Parses IIIF documents with published parsers from the npm registry and reports every
// fault: Image API 3.0 info.json through @iiif/parser's image-service helpers, Presentation
// 3.0 manifests through its strict reader and its normaliser.
//
//   node validate.mjs FILE...   prints "FILE: ok" or one line a fault; exits 1 on any fault
//
// The packages come from LUMO_WEB_MODULES, the build's fetched node_modules folder.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const modules = process.env.LUMO_WEB_MODULES;
if (!modules) throw new Error("LUMO_WEB_MODULES names no node_modules folder");
const require = createRequire(path.join(modules, "..", "package.json"));
const image = require("@iiif/parser/image-3");
const { normalize } = require("@iiif/parser");
const { presentation3StrictUpgrade } = require("@iiif/parser/strict");

const IMAGE_CONTEXT = "http://iiif.io/api/image/3/context.json";
const PRESENTATION_CONTEXT = "http://iiif.io/api/presentation/3/context.json";

const LEVEL2_FEATURES = ["baseUriRedirect", "jsonldMediaType", "regionByPct", "regionByPx",
  "regionSquare", "rotationBy90s", "sizeByConfinedWh", "sizeByH", "sizeByPct", "sizeByW", "sizeByWh"];

const isAddress = (value) => typeof value === "string" && /^https?:\/\/[^/]+\//.test(value);
const isCount = (value) => Number.isInteger(value) && value > 0;

// Faults of an Image API 3.0 info.json.
export function infoProblems(info) {
  const faults = [];
  const fault = (text) => faults.push(text);
  if ([].concat(info["@context"]).pop() !== IMAGE_CONTEXT) {
    fault(`@context ends not with ${IMAGE_CONTEXT}`);
  }
  if (info.type !== "ImageService3") fault(`type is ${info.type}, not ImageService3`);
  if (info.protocol !== "http://iiif.io/api/image") fault("protocol is not the Image API's");
  if (!isAddress(info.id) || info.id.endsWith("/")) fault(`id ${info.id} is no base URI`);
  if (!isCount(info.width) || !isCount(info.height)) fault("width and height are no sizes");
  if (!image.isImageService(info)) return faults.concat("the parser takes it for no image service");
  // Level 2, or level 0 (no cross-origin reads) with every other feature of level 2.
  const level = image.getImageServiceLevel(info);
  const missing = LEVEL2_FEATURES.filter((f) => !(info.extraFeatures || []).includes(f));
  if (level === 0 && missing.length > 0) fault(`level0 without ${missing.join(", ")}`);
  else if (level !== 2 && level !== 0) fault(`profile ${info.profile} is neither level2 nor level0`);
  for (const key of ["maxWidth", "maxHeight", "maxArea"]) {
    if (key in info && !isCount(info[key])) fault(`${key} is no positive integer`);
  }
  for (const size of info.sizes || []) {
    if (!isCount(size.width) || !isCount(size.height) || size.width > info.width ||
        size.height > info.height) fault(`size ${JSON.stringify(size)} is not within the image`);
  }
  const tiles = info.tiles || [];
  if (tiles.length === 0) fault("no tiles");
  for (const tile of tiles) {
    const factors = tile.scaleFactors || [];
    if (!isCount(tile.width) || factors.length === 0 || !factors.every(isCount)) {
      fault(`tiles ${JSON.stringify(tile)} lack a width or scale factors`);
      continue;
    }
    if (tile.width > (info.maxWidth || Infinity)) fault(`tiles are wider than maxWidth`);
    // The first tile of the largest scale factor, as a tiling viewer asks for it.
    const factor = Math.max(...factors);
    const span = tile.width * factor;
    const region = `0,0,${Math.min(span, info.width)},${Math.min(span, info.height)}`;
    const width = Math.ceil(Math.min(span, info.width) / factor);
    const address = `${info.id}/${region}/${width},/0/default.jpg`;
    try {
      const request = image.parseImageServiceRequest(address);
      const [supported, reason] = image.imageServiceSupportsRequest(info, request);
      if (!supported) fault(`the tile ${address} is not supported: ${reason}`);
    } catch (error) {
      fault(`the tile ${address} cannot be parsed: ${error.message}`);
    }
  }
  return faults;
}

// Faults of a Presentation 3.0 manifest, its canvases and their image services.
export function manifestProblems(manifest) {
  const faults = [];
  const fault = (text) => faults.push(text);
  if ([].concat(manifest["@context"]).pop() !== PRESENTATION_CONTEXT) {
    fault(`@context ends not with ${PRESENTATION_CONTEXT}`);
  }
  if (!isAddress(manifest.id)) fault(`id ${manifest.id} is no URI`);
  const state = { warnings: [] };
  presentation3StrictUpgrade(structuredClone(manifest), state);
  state.warnings.forEach((warning) => fault(`strict reading: ${warning}`));

  const { resource, entities } = normalize(structuredClone(manifest));
  if (resource?.type !== "Manifest") return faults.concat("the parser found no Manifest");
  const canvases = entities.Manifest[resource.id].items.map((ref) => entities.Canvas[ref.id]);
  if (canvases.length === 0) fault("no canvases");
  canvases.forEach((canvas, index) => {
    const where = `canvas ${index + 1} (${canvas?.id})`;
    if (!canvas || !isCount(canvas.width) || !isCount(canvas.height)) {
      fault(`${where}: no width and height`);
      return;
    }
    const annotations = canvas.items.flatMap((page) => entities.AnnotationPage[page.id].items)
      .map((ref) => entities.Annotation[ref.id]);
    const painting = annotations.filter((a) => [].concat(a.motivation).includes("painting"));
    if (painting.length === 0) fault(`${where}: nothing paints it`);
    for (const annotation of painting) {
      for (const ref of annotation.body) {
        const body = entities.ContentResource[ref.id];
        if (body?.type !== "Image") fault(`${where}: body ${ref.id} is no Image`);
        const services = image.getImageServices(body || {});
        if (!services.some((s) => s.type === "ImageService3" && isAddress(s.id))) {
          fault(`${where}: image ${ref.id} has no ImageService3`);
        }
      }
    }
  });
  return faults;
}

export function problems(document) {
  if (document?.type === "Manifest") return manifestProblems(document);
  if (document && "protocol" in document) return infoProblems(document);
  return [`neither a manifest nor an image service (type ${document?.type})`];
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  let failed = false;
  for (const file of process.argv.slice(2)) {
    let faults;
    try {
      faults = problems(JSON.parse(readFileSync(file, "utf8")));
    } catch (error) {
      faults = [`cannot be read: ${error.message}`];
    }
    faults.forEach((text) => console.log(`${file}: ${text}`));
    if (faults.length === 0) console.log(`${file}: ok`);
    failed ||= faults.length > 0;
  }
  process.exit(failed ? 1 : 0);
}
