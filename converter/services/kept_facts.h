// The facts of each page kept for the requests that follow: a TIFF page's mapping
// (converter/decode/tiff_pages.h) and a picture's header (converter/render/render.h).
// Every tile and thumbnail of a page needs them, and reading them parses the file (in a
// decode worker, converter/workers/decoders.h). Keyed as the stored levels are (the
// file's identity and state and the page), so a changed file is read again; facts read
// within the timestamp granularity of the file's last change are not kept, and neither
// are a TIFF that cannot be read and a header that cannot. Process-wide, at most
// kKeptFactsBytes; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter/decode/tiff_pages.h"
#include "converter/pages/page_cache.h"
#include "converter/render/render.h"

namespace lumo::converter {

inline constexpr std::size_t kKeptFactsBytes = 1u << 20;

// The mapping of page key.page of the TIFF file open on fd (decoders::MapTiffPage).
PageMapping MappingOfPage(int fd, const PageKey& key, std::int64_t read_start_ns);

// The header of the picture open on fd (decoders::ReadPictureHeader); false when it
// cannot be read.
bool HeaderOfPicture(int fd, const PageKey& key, std::int64_t read_start_ns,
                     PictureHeader& header);

}  // namespace lumo::converter
