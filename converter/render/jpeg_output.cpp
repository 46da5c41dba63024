#include "converter/render/jpeg_output.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace lumo::converter {
namespace {

// Rows handed to libjpeg at a time.
constexpr int kBandRows = 64;

// libjpeg's error handler, which leaves Compress by a long jump with the message.
struct ErrorJump {
  jpeg_error_mgr manager;  // first: libjpeg knows only this part
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JumpOnError(j_common_ptr info) {
  auto* error = reinterpret_cast<ErrorJump*>(info->err);
  info->err->format_message(info, error->message);
  std::longjmp(error->jump, 1);
}

// The compressed bytes, malloc'ed by libjpeg.
struct Output {
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
};

// Row y of the picture, whose last row and column repeat (padded rows are made in
// scratch, a row's room for each of kBandRows).
JSAMPROW PictureRow(const PixelRows& pixels, JDIMENSION y, unsigned char* scratch) {
  const auto last = static_cast<JDIMENSION>(pixels.height - 1);
  const unsigned char* row = pixels.first + std::min(y, last) * pixels.stride;
  if (pixels.pad_right == 0) return const_cast<JSAMPROW>(row);  // libjpeg only reads it
  const auto pixel = static_cast<std::size_t>(pixels.bands);
  const std::size_t stored = static_cast<std::size_t>(pixels.width) * pixel;
  unsigned char* made = scratch + (y % kBandRows) * (stored + static_cast<std::size_t>(pixels.pad_right) * pixel);
  std::copy(row, row + stored, made);
  for (int i = 0; i < pixels.pad_right; ++i) {
    std::copy(row + stored - pixel, row + stored, made + stored + static_cast<std::size_t>(i) * pixel);
  }
  return made;
}

// Compresses the pixels into output. libjpeg leaves by a long jump on errors: nothing
// here has a destructor to skip.
bool Compress(jpeg_compress_struct* info, ErrorJump* error, const PixelRows* pixels, int quality,
              unsigned char* scratch, Output* output) {
  if (setjmp(error->jump)) return false;
  jpeg_create_compress(info);
  jpeg_mem_dest(info, &output->bytes, &output->size);
  info->image_width = static_cast<JDIMENSION>(pixels->width + pixels->pad_right);
  info->image_height = static_cast<JDIMENSION>(pixels->height + pixels->pad_bottom);
  info->input_components = pixels->bands;
  info->in_color_space = pixels->bands == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(info);
  jpeg_set_quality(info, quality, TRUE);
  info->write_JFIF_header = FALSE;
  jpeg_start_compress(info, TRUE);
  JSAMPROW rows[kBandRows];
  while (info->next_scanline < info->image_height) {
    const JDIMENSION top = info->next_scanline;
    const JDIMENSION count = std::min<JDIMENSION>(kBandRows, info->image_height - top);
    for (JDIMENSION row = 0; row < count; ++row) rows[row] = PictureRow(*pixels, top + row, scratch);
    jpeg_write_scanlines(info, rows, count);
  }
  jpeg_finish_compress(info);
  return true;
}

}  // namespace

bool EncodeJpeg(const PixelRows& pixels, int quality, std::string& out, std::string& error) {
  if (pixels.bands != 1 && pixels.bands != 3) {
    error = "JPEG holds gray or colour pixels only";
    return false;
  }
  std::vector<unsigned char> scratch(
      pixels.pad_right == 0 ? 0
                            : static_cast<std::size_t>(kBandRows) *
                                  static_cast<std::size_t>(pixels.width + pixels.pad_right) *
                                  static_cast<std::size_t>(pixels.bands));
  jpeg_compress_struct info{};
  ErrorJump jump{};
  info.err = jpeg_std_error(&jump.manager);
  jump.manager.error_exit = JumpOnError;
  Output output;
  const bool done = Compress(&info, &jump, &pixels, quality, scratch.data(), &output);
  jpeg_destroy_compress(&info);
  if (done) out.append(reinterpret_cast<const char*>(output.bytes), output.size);
  std::free(output.bytes);
  if (!done) error = std::string("libjpeg cannot encode the image: ") + jump.message;
  return done;
}

}  // namespace lumo::converter
