// Everything of the converter that reads a stored file's bytes, run in a decode worker
// (worker_pool.h) or, with "decodeworkers=0", in this process. Each function answers
// as the in-process decoder of the same name does (converter/decode/, converter/render/)
// for the descriptor given (which stays open; it is passed to the worker); pixels and
// PNG bytes come back in a sealed memory file, mapped read-only without a copy
// (sealed_memory.h). With workers, each throws DecoderLost when its worker is lost and
// DecodersBusy when none is free in time (converter/decode/decoder_failure.h). Safe from
// any thread.
#pragma once

#include <vector>

#include "common/status.h"
#include "converter/decode/level_region.h"
#include "converter/decode/render_plan.h"
#include "converter/decode/stored_page.h"
#include "converter/decode/tiff_levels.h"
#include "converter/decode/tiff_pages.h"
#include "converter/pages/decoded_pixels.h"
#include "converter/render/render.h"

namespace lumo::converter::decoders {

PageMapping MapTiffPage(int fd, int page);
StatusOr<std::vector<TiffPageInfo>> ListTiffPages(int fd);
StatusOr<std::vector<TiffLevel>> ListPageLevels(int fd, const TiffPageInfo& page);
bool ReadPictureHeader(int fd, PictureHeader& header);
RenderOutcome RenderTiffPage(int fd, const RenderPlan& plan);
RenderOutcome DecodeTiffPage(int fd, const RenderPlan& plan, DecodedPixels& pixels);
RenderOutcome DecodePicture(int fd, DecodedPixels& pixels);
RenderOutcome DecodeLevelRegion(int fd, const TiffLevel& level, const LevelRegion& region,
                                DecodedPixels& pixels);
StatusOr<std::vector<StoredPage>> ReadStoredPages(int fd);

}  // namespace lumo::converter::decoders
