/*
 * Decodes one TIFF page row by row through libtiff, shrinking it by box averages as the rows
 * arrive so the full-size page is never held, and asks libtiff for the first error in a page's
 * data. DecodeWithOwnPath sets the page's directory, builds its sample layout and row reader, and
 * sizes the picture. DecodeRows then gives each converted row, or each packed bilevel row, to a
 * BoxReducer, which writes a row of averages whenever vshrink rows have been summed or the page
 * ends. The reader's block and damage counts go back with the picture.
 */
#include "converter/decode/own_decode.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "converter/decode/sample_layout.h"
#include "converter/decode/tiff_handle.h"
#include "converter/decode/tiff_rows.h"

namespace lumo::converter {
namespace {

// Sums rows of pixels into blocks and writes each finished row of blocks as averages;
// Sum holds the sum of one block's samples.
template <class Sum>
class BoxReducer {
 public:
  // sums_ holds one running sum per output column and band, so it is picture.width × bands long,
  // one output row's worth, and it is reused for every row of blocks.
  BoxReducer(OwnPicture& picture, std::uint32_t page_width, std::uint32_t hshrink,
             std::uint32_t vshrink)
      : picture_(picture), page_width_(page_width), hshrink_(hshrink), vshrink_(vshrink),
        sums_(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.bands), 0) {}

  // Every hshrink columns move on to the next block: with page width 10 and hshrink 4, columns 8
  // and 9 alone fill block 2.
  void Add(const std::uint8_t* row, bool last) {
    const auto bands = static_cast<std::size_t>(picture_.bands);
    Sum* sums = sums_.data();
    for (std::size_t x = 0, block = 0, left = hshrink_; x < page_width_; ++x) {
      for (std::size_t b = 0; b < bands; ++b) sums[block * bands + b] += row[x * bands + b];
      if (--left == 0) {
        ++block;
        left = hshrink_;
      }
    }
    // A row of averages is written after vshrink rows, or early at the page's last row, so a short
    // final group of rows still comes out.
    if (++rows_ == vshrink_ || last) Emit();
  }

  // A bilevel row as libtiff gives it (a bit a pixel, set bits white when `set_white`):
  // each block's white pixels are counted a byte at a time, not unpacked.
  void AddBilevel(const std::uint8_t* packed, bool set_white, bool last) {
    Sum* sums = sums_.data();
    for (std::uint32_t block = 0; block < picture_.width; ++block) {
      const std::uint32_t from = block * hshrink_;
      const std::uint32_t to = std::min(from + hshrink_, page_width_);
      const std::uint32_t set = CountSetBits(packed, from, to);
      // Each white pixel adds 255: with hshrink 4 and one set bit where set bits are black, 3
      // white pixels add 765.
      sums[block] += static_cast<Sum>(255u * (set_white ? set : to - from - set));
    }
    if (++rows_ == vshrink_ || last) Emit();
  }

 private:
  // Set bits in [from, to) of a row packed from the most significant bit on.
  static std::uint32_t CountSetBits(const std::uint8_t* packed, std::uint32_t from,
                                    std::uint32_t to) {
    std::uint32_t count = 0;
    auto bit = [packed](std::uint32_t at) -> std::uint32_t {
      return (static_cast<std::uint32_t>(packed[at >> 3]) >> (7 - (at & 7))) & 1u;
    };
    // The bits before a byte boundary are taken one at a time, then whole bytes by popcount, then
    // the tail; from 5 to 20 reads bits 5–7 singly, byte 1 whole, then bits 16–19.
    for (; from < to && (from & 7) != 0; ++from) count += bit(from);
    for (; from + 8 <= to; from += 8) count += static_cast<std::uint32_t>(__builtin_popcount(packed[from >> 3]));
    for (; from < to; ++from) count += bit(from);
    return count;
  }

  void Emit() {
    const auto bands = static_cast<std::size_t>(picture_.bands);
    // out_row_ counts the rows of averages written so far, so it places this one in the picture.
    std::uint8_t* out = picture_.pixels.data() + out_row_ * picture_.width * bands;
    for (std::uint32_t block = 0; block < picture_.width; ++block) {
      // The last block may be narrower: with page width 10 and hshrink 4, block 2 has min(4, 10 −
      // 8) = 2 columns.
      const std::uint64_t columns = std::min(hshrink_, page_width_ - block * hshrink_);
      const std::uint64_t count = columns * rows_;
      for (std::size_t b = 0; b < bands; ++b) {
        Sum& sum = sums_[block * bands + b];
        // Adding count / 2 rounds to the nearest value: a sum of 765 over 4 pixels gives (765 + 2)
        // / 4 = 191.
        out[block * bands + b] = static_cast<std::uint8_t>((sum + count / 2) / count);
        sum = 0;
      }
    }
    // The sums were cleared band by band above; the row count restarts for the next group.
    rows_ = 0;
    ++out_row_;
  }

  OwnPicture& picture_;
  const std::uint32_t page_width_, hshrink_, vshrink_;
  std::vector<Sum> sums_;
  std::uint32_t rows_ = 0;
  std::size_t out_row_ = 0;
};

// Reads every row of the page into the picture, reduced as it arrives. Only a page that
// is reduced and not bilevel needs a row of 8-bit pixels of its own; a bilevel page is
// reduced from libtiff's packed bits.
template <class Sum>
void DecodeRows(TiffRowReader& reader, const SampleLayout& layout, const TiffPageInfo& page,
                std::uint32_t hshrink, std::uint32_t vshrink, OwnPicture& picture) {
  const bool reduce = hshrink > 1 || vshrink > 1;
  const bool bilevel = page.Bilevel();
  const std::size_t row_size = page.width * static_cast<std::size_t>(picture.bands);
  // scratch starts empty and is passed to ConvertRow for every row.
  std::vector<std::uint8_t> row(reduce && !bilevel ? row_size : 0), scratch;
  std::optional<BoxReducer<Sum>> reducer;
  if (reduce) reducer.emplace(picture, page.width, hshrink, vshrink);
  for (std::uint32_t y = 0; y < page.height; ++y) {
    reader.Next();
    const bool last = y + 1 == page.height;
    if (reduce && bilevel) {
      // With min-is-black, a set bit is white.
      reducer->AddBilevel(reader.planes()[0], page.photometric == PHOTOMETRIC_MINISBLACK, last);
      continue;
    }
    // Without reduction each converted row goes straight into its place in the picture, and no
    // reducer exists.
    std::uint8_t* out = reduce ? row.data() : picture.pixels.data() + y * row_size;
    ConvertRow(layout, reader.planes(), page.width, scratch, out);
    if (reduce) reducer->Add(out, last);
  }
}

}  // namespace

StatusOr<OwnPicture> DecodeWithOwnPath(int fd, const TiffPageInfo& page, std::uint32_t hshrink,
                                       std::uint32_t vshrink) {
  StatusOr<std::unique_ptr<TiffHandle>> opened = TiffHandle::Open(fd);
  if (!opened.ok()) return opened.status();
  const std::unique_ptr<TiffHandle> handle = std::move(opened).value();
  TIFF* tif = handle->get();
  // The page is picked by directory index; a failure reports the handle's latest libtiff error.
  if (!TIFFSetDirectory(tif, static_cast<tdir_t>(page.directory))) {
    return Status::Error("the page's directory cannot be read: " + handle->LatestError());
  }
  StatusOr<SampleLayout> made = MakeSampleLayout(tif, page);
  if (!made.ok()) return made.status();
  const SampleLayout& layout = *made;
  TiffRowReader reader;
  if (Status started = reader.Start(*handle, layout, page.width, page.height); !started.ok()) {
    return started;
  }

  OwnPicture picture;
  // A shrink of zero is taken as 1, which also keeps the divisions below and in the reducer from
  // faulting.
  hshrink = std::max<std::uint32_t>(hshrink, 1);
  vshrink = std::max<std::uint32_t>(vshrink, 1);
  picture.bands = layout.out_bands;
  // Sizes round up, so a partial block still makes a pixel: width 1000 with hshrink 3 gives 334.
  picture.width = (page.width + hshrink - 1) / hshrink;
  picture.height = (page.height + vshrink - 1) / vshrink;
  picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height *
                        static_cast<std::size_t>(picture.bands));
  // BlockSumsFit32 decides, for these factors, whether 32-bit block sums are used; otherwise each
  // sum is 64-bit.
  if (BlockSumsFit32(hshrink, vshrink)) {
    DecodeRows<std::uint32_t>(reader, layout, page, hshrink, vshrink, picture);
  } else {
    DecodeRows<std::uint64_t>(reader, layout, page, hshrink, vshrink, picture);
  }
  picture.blocks = reader.blocks();
  picture.damaged_blocks = reader.damaged_blocks();
  picture.damage = reader.damage();
  // Only a page with every block unreadable fails; partly damaged pages are returned, with their
  // counts and damage text.
  if (reader.unreadable_blocks() == reader.blocks()) return Status::Error(reader.damage());
  return picture;  // moved: the pixels are not copied
}

// Decodes every strip or tile of the directory until libtiff reports an error, and returns the
// first error or empty.
std::string LibtiffDecodeError(int fd, int directory) {
  StatusOr<std::unique_ptr<TiffHandle>> opened = TiffHandle::Open(fd);
  if (!opened.ok()) return opened.status().message();
  const std::unique_ptr<TiffHandle> handle = std::move(opened).value();
  TIFF* tif = handle->get();
  if (!TIFFSetDirectory(tif, static_cast<tdir_t>(directory))) return handle->FirstError();
  const bool tiled = TIFFIsTiled(tif);
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  if (size <= 0 || static_cast<std::uint64_t>(size) > kMaxTiffAllocation) {
    // A tile or strip size that is zero, negative or over kMaxTiffAllocation is not read; only an
    // error already reported is returned.
    return handle->ErrorCount() > 0 ? handle->FirstError() : "";
  }
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
  // The loop stops at the first reported error, so FirstError below is the one from the earliest
  // failing block.
  for (std::uint32_t i = 0; i < count && handle->ErrorCount() == 0; ++i) {
    const tmsize_t read = tiled ? TIFFReadEncodedTile(tif, i, buffer.data(), size)
                                : TIFFReadEncodedStrip(tif, i, buffer.data(), size);
    // A failed read that reported nothing gets a cause of its own.
    if (read < 0 && handle->ErrorCount() == 0) return "libtiff cannot read the page's data";
  }
  return handle->FirstError();
}

}  // namespace lumo::converter
