// The image service's parsers of outside input: the four parameters of an image request
// and the page identifier. Input: two bytes each for the image's width and height (1 to
// 65536), then region, size, rotation, quality.format and an identifier, separated by
// NUL bytes. Properties: an accepted request cuts inside the image, makes a picture
// within the limits, and its canonical form resolves to the same operation; an accepted
// identifier formats to a text that parses back to it.
#include <string>

#include "converter/services/iiif_identifier.h"
#include "converter/services/iiif_request.h"
#include "fuzz/fuzz_input.h"

namespace {

constexpr lumo::converter::ImageServiceLimits kLimits{16383, 16383, 100'000'000};

bool SameOperation(const lumo::converter::ImageOperation& a, const lumo::converter::ImageOperation& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
         a.out_width == b.out_width && a.out_height == b.out_height && a.mirror == b.mirror &&
         a.rotation == b.rotation && a.quality == b.quality && a.format == b.format &&
         a.canonical == b.canonical;
}

void CheckRequest(const std::vector<std::string_view>& parts, std::uint32_t width,
                  std::uint32_t height) {
  const lumo::converter::ResolvedImageRequest r =
      lumo::converter::ResolveImageRequest(parts[0], parts[1], parts[2], parts[3], width, height, kLimits, true);
  if (r.status != 200) {
    if ((r.status != 400 && r.status != 501) || r.problem.empty()) lumo::fuzz::Fail("refusal");
    return;
  }
  const lumo::converter::ImageOperation& op = r.operation;
  if (op.width == 0 || op.height == 0 || op.x + op.width > width || op.y + op.height > height) {
    lumo::fuzz::Fail("the region leaves the image");
  }
  if (op.out_width == 0 || op.out_height == 0 || op.out_width > kLimits.max_width ||
      op.out_height > kLimits.max_height ||
      static_cast<std::uint64_t>(op.out_width) * op.out_height > kLimits.max_area) {
    lumo::fuzz::Fail("the size leaves the limits");
  }
  // "{region}/{size}/{rotation}/{quality}.{format}"
  std::vector<std::string_view> canonical;
  std::string_view rest = op.canonical;
  for (int i = 0; i < 3; ++i) {
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) lumo::fuzz::Fail("canonical form");
    canonical.push_back(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
  }
  canonical.push_back(rest);
  const lumo::converter::ResolvedImageRequest again = lumo::converter::ResolveImageRequest(
      canonical[0], canonical[1], canonical[2], canonical[3], width, height, kLimits, true);
  if (again.status != 200 || !SameOperation(again.operation, op)) {
    lumo::fuzz::Fail("the canonical form asks for something else");
  }
}

void CheckIdentifier(std::string_view text) {
  const std::optional<lumo::converter::PageIdentifier> id = lumo::converter::ParsePageIdentifier(text);
  if (!id) return;
  const std::string formatted = lumo::converter::FormatPageIdentifier(*id);
  const std::optional<lumo::converter::PageIdentifier> back = lumo::converter::ParsePageIdentifier(formatted);
  if (!back || back->root != id->root || back->relative_path != id->relative_path ||
      back->page != id->page || back->code != id->code) {
    lumo::fuzz::Fail("an identifier does not survive formatting");
  }
  const std::string path = "/" + id->relative_path + "/";
  if (path.find("//") != std::string::npos || path.find("/../") != std::string::npos ||
      path.find("/./") != std::string::npos) {
    lumo::fuzz::Fail("an identifier leaves its root");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t width = (data[0] | static_cast<std::uint32_t>(data[1]) << 8) + 1u;
  const std::uint32_t height = (data[2] | static_cast<std::uint32_t>(data[3]) << 8) + 1u;
  const std::vector<std::string_view> parts =
      lumo::fuzz::SplitInput(lumo::fuzz::AsText(data + 4, size - 4), 5);
  CheckRequest(parts, width, height);
  CheckIdentifier(parts[4]);
  return 0;
}
