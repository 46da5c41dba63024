/*
 * Decodes one rectangle of a stored TIFF level into 8-bit pixels. DecodeLevelRegion first refuses,
 * without starting libvips, a level that is not read by regions, a region outside it, or one over
 * the pixel limit. It then loads the level through libvips with random access, cuts the area,
 * converts it to 8 bits and takes the pixels. On failure it asks libtiff, on its own handle, why
 * the tiles failed. Every error text here is written by this file.
 */
#include "converter/render/region_read.h"

#include <vips/vips.h>

#include <memory>
#include <string>

#include "converter/render/vips_image.h"
#include "converter/render/vips_pixels.h"

namespace lumo::converter {
namespace {

// Formats a size as WIDTHxHEIGHT: 640 and 480 give "640x480".
std::string SizeText(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Why the region may not be read, or empty when it may.
std::string Refusal(const TiffLevel& level, const LevelRegion& region) {
  if (!ReadsRegions(level)) return "the level is not one read by regions";
  if (!RegionInside(level, region)) {
    return "the region " + std::to_string(region.x) + "," + std::to_string(region.y) + "," +
           SizeText(region.width, region.height) + " is not inside the level's " +
           SizeText(level.info.width, level.info.height) + " pixels";
  }
  // An empty text means the read may go ahead; DecodeLevelRegion tests only for emptiness.
  return {};
}

// The level through libvips's loader, tiles read as they are asked for.
bool LoadLevel(int fd, const TiffLevel& level, VipsImagePtr& image, std::string& error) {
  std::unique_ptr<VipsSource, VipsUnref> source(vips_source_new_from_descriptor(fd));
  VipsImage* loaded = nullptr;
  // Random access lets the cut fetch only the tiles under the region, wherever they lie; fail_on
  // error makes a tile that does not decode fail the read instead of yielding made-up pixels.
  if (!source || vips_tiffload_source(source.get(), &loaded, "page", level.info.directory,
                                      "subifd", level.subifd, "access", VIPS_ACCESS_RANDOM,
                                      "fail_on", VIPS_FAIL_ON_ERROR, nullptr) != 0) {
    error = "libvips cannot load the level";
    return false;
  }
  image.reset(loaded);
  // Refusal checked the region against the directory's size, so a level that decodes to another
  // size could put the cut outside it.
  if (static_cast<std::uint32_t>(image->Xsize) != level.info.width ||
      static_cast<std::uint32_t>(image->Ysize) != level.info.height) {
    error = "the level decodes as " + SizeText(static_cast<std::uint32_t>(image->Xsize),
                                               static_cast<std::uint32_t>(image->Ysize)) +
            ", its directory says " + SizeText(level.info.width, level.info.height);
    return false;
  }
  return true;
}

bool ReadRegion(int fd, const TiffLevel& level, const LevelRegion& region, DecodedPixels& pixels,
                std::string& error) {
  VipsImagePtr image;
  // Each step runs only if the one before succeeded, and the first to fail leaves its reason in
  // error.
  return LoadLevel(fd, level, image, error) &&
         ApplyVips(image, error, "cut the region", [&region](VipsImage* i, VipsImage** o) {
           return vips_extract_area(i, o, static_cast<int>(region.x), static_cast<int>(region.y),
                                    static_cast<int>(region.width),
                                    static_cast<int>(region.height), nullptr);
         }) &&
         ToEightBit(image, error) && TakePixels(image, "region", pixels, error);
}

}  // namespace

RenderOutcome DecodeLevelRegion(int fd, const TiffLevel& level, const LevelRegion& region,
                                DecodedPixels& pixels) {
  RenderOutcome outcome;
  outcome.error = Refusal(level, region);
  if (!outcome.error.empty()) return outcome;
  // The product is taken in 64 bits: 70000 x 70000 is about 4.9 billion and would wrap in 32.
  if (std::uint64_t{region.width} * region.height > kMaxPagePixels) {
    outcome.error = "the region is " + SizeText(region.width, region.height) +
                    " pixels, over the limit";
    outcome.too_large = true;
    return outcome;
  }
  // libvips is started only after the checks that need no libvips, so a refused request never
  // starts it.
  if (Status started = StartVips(); !started.ok()) {
    outcome.error = started.message();
    return outcome;
  }
  outcome.ok = ReadRegion(fd, level, region, pixels, outcome.error);
  if (!outcome.ok) {
    // libvips decodes as late as the copy into memory: libtiff on a handle of this
    // read's own tells why its tiles failed.
    const std::string cause = LibtiffRegionError(fd, level, region);
    // The cause is appended in parentheses; an empty one leaves the error text unchanged.
    if (!cause.empty()) outcome.error += " (" + cause + ")";
  }
  return outcome;
}

}  // namespace lumo::converter
