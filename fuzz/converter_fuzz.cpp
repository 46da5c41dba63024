// The page converter's reading of a stored file: its kind by the first bytes, the page
// map of a TIFF, the render plan and the decoding of one page to PNG, with a pixel limit
// far below production's so that each input stays quick. Input: one byte with the page
// number (0 to 3), one byte with the requested width (0: none, else that many times 8),
// then the file's bytes, which go to a memory file as a stored file would be read.
#include <sys/mman.h>
#include <unistd.h>

#include "converter/decode/file_kind.h"
#include "converter/decode/tiff_pages.h"
#include "converter/render/render.h"
#include "fuzz/fuzz_input.h"

namespace {

// Pixels of the stored page and of the picture that the fuzzer renders at most.
constexpr std::uint64_t kFuzzMaxPixels = 512 * 512;

int memory_file = -1;

bool Small(std::uint64_t width, std::uint64_t height) { return width * height <= kFuzzMaxPixels; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  memory_file = memfd_create("page", MFD_CLOEXEC);
  if (memory_file < 0 || !lumo::converter::StartVips().ok()) lumo::fuzz::Fail("cannot set up");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int page = data[0] & 3;
  const int width = data[1] * 8;
  const std::string_view file = lumo::fuzz::AsText(data + 2, size - 2);
  if (lumo::converter::SniffFileKind(file.substr(0, lumo::converter::kSniffBytes)) != lumo::converter::FileKind::kTiff) return 0;
  if (ftruncate(memory_file, 0) != 0 ||
      pwrite(memory_file, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size())) {
    lumo::fuzz::Fail("cannot write the memory file");
  }

  const lumo::converter::PageMapping mapping = lumo::converter::MapTiffPage(memory_file, page);
  if (mapping.result != lumo::converter::PageLookup::kFound) return 0;
  const lumo::converter::RenderPlan plan = lumo::converter::PlanRender(mapping.info, width);
  if (plan.too_large || !Small(plan.page.width, plan.page.height) ||
      !Small(plan.out_width, plan.out_height)) {
    return 0;
  }
  if (width > 0 && plan.out_width > static_cast<std::uint32_t>(width)) {
    lumo::fuzz::Fail("the picture is wider than the requested width");
  }
  const lumo::converter::RenderOutcome outcome = lumo::converter::RenderTiffPage(memory_file, plan);
  if (outcome.ok && !outcome.png.starts_with("\x89PNG\r\n\x1A\n")) lumo::fuzz::Fail("not a PNG");
  return 0;
}
