// The validator itself: the fixtures, as the converter's contract describes its answers,
// pass; each fault put into them is reported, and named. Run as `node validate.test.mjs`;
// exits with 77 (skipped) when the build's npm packages were not fetched.
import test from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";

if (!existsSync(path.join(process.env.LUMO_WEB_MODULES || "", "@iiif", "parser"))) {
  console.log("the npm packages were not fetched: nothing to check");
  process.exit(77);
}
const { problems } = await import("./validate.mjs");

const fixture = (name) => JSON.parse(readFileSync(new URL(`fixtures/${name}`, import.meta.url)));
const canvas = (manifest) => manifest.items[0];
const body = (manifest) => canvas(manifest).items[0].items[0].body;

test("the fixtures pass", () => {
  for (const name of ["info.json", "manifest.json"]) {
    assert.deepEqual(problems(fixture(name)), [], name);
  }
});

// [case, fixture, change, words the report holds]
const faults = [
  ["image context missing", "info.json", (d) => { delete d["@context"]; }, "@context"],
  ["version 2 type", "info.json", (d) => { d.type = "ImageService2"; }, "ImageService2"],
  ["level 1 profile", "info.json", (d) => { d.profile = "level1"; }, "neither level2 nor level0"],
  ["level 0 without the features of level 2", "info.json", (d) => { d.profile = "level0"; },
   "level0 without baseUriRedirect"],
  ["relative id", "info.json", (d) => { d.id = "/iiif/3/abc"; }, "no base URI"],
  ["id with a slash at the end", "info.json", (d) => { d.id += "/"; }, "no base URI"],
  ["height as text", "info.json", (d) => { d.height = "2200"; }, "width and height"],
  ["size beyond the image", "info.json", (d) => { d.sizes.push({ width: 4000, height: 5000 }); },
   "not within the image"],
  ["no tiles", "info.json", (d) => { d.tiles = []; }, "no tiles"],
  ["tiles without scale factors", "info.json", (d) => { d.tiles[0].scaleFactors = []; },
   "scale factors"],
  ["tiles over the largest size allowed", "info.json", (d) => { d.maxWidth = 100; },
   "wider than maxWidth"],
  ["no protocol, no type", "info.json", (d) => { delete d.protocol; delete d.type; },
   "neither a manifest"],
  ["presentation 2 context", "manifest.json",
   (d) => { d["@context"] = "http://iiif.io/api/presentation/2/context.json"; }, "@context"],
  ["label as a plain string", "manifest.json", (d) => { d.label = "10001"; }, "language map"],
  ["canvas without height", "manifest.json", (d) => { delete canvas(d).height; },
   "no width and height"],
  ["no canvases", "manifest.json", (d) => { d.items = []; }, "no canvases"],
  ["nothing paints the canvas", "manifest.json",
   (d) => { canvas(d).items[0].items[0].motivation = "commenting"; }, "nothing paints"],
  ["body of another type", "manifest.json", (d) => { body(d).type = "Text"; }, "no Image"],
  ["image without a service", "manifest.json", (d) => { delete body(d).service; },
   "no ImageService3"],
  ["service of version 2", "manifest.json",
   (d) => { body(d).service[0].type = "ImageService2"; }, "no ImageService3"],
];

test("every fault is reported", async (t) => {
  for (const [name, file, change, words] of faults) {
    await t.test(name, () => {
      const document = fixture(file);
      change(document);
      const report = problems(document);
      assert.ok(report.some((line) => line.includes(words)),
                `${name}: expected a fault with "${words}", got ${JSON.stringify(report)}`);
    });
  }
});
