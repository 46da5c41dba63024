#include "converter/workers/worker_jobs.h"

#include "converter/decode/tiff_levels.h"
#include "converter/render/region_read.h"
#include "converter/workers/job_codec.h"
#include "converter/workers/sealed_memory.h"

namespace lumo::converter {
namespace {

// The outcome and its bytes, in a memory file when there are any.
JobReply BytesReply(RenderOutcome outcome, const void* data, PixelShape shape) {
  JobReply reply;
  if (outcome.ok && shape.bytes > 0) {
    StatusOr<Descriptor> memory = SealedCopy(data, shape.bytes);
    if (memory.ok()) {
      reply.memory = std::move(memory).value();
    } else {
      outcome = RenderOutcome{};
      outcome.error = "the decoded bytes cannot be handed on: " + memory.status().message();
      shape = PixelShape{};
    }
  }
  if (!outcome.ok) shape = PixelShape{};
  WireWriter out;
  Put(out, outcome);
  out.Put(shape);
  reply.payload = out.bytes();
  return reply;
}

JobReply PixelsReply(const RenderOutcome& outcome, const DecodedPixels& pixels) {
  return BytesReply(outcome, pixels.data.get(),
                    PixelShape{pixels.bytes, pixels.width, pixels.height, pixels.bands});
}

JobReply PayloadReply(const WireWriter& out) { return JobReply{out.bytes(), Descriptor()}; }

}  // namespace

JobReply RunJob(const Frame& job) {
  const int fd = job.fd.get();
  WireReader in(job.payload);
  WireWriter out;
  switch (job.kind) {
    case JobKind::kMapPage: {
      int page = 0;
      in.Get(page);
      Put(out, MapTiffPage(fd, page));
      return PayloadReply(out);
    }
    case JobKind::kListPages:
      Put(out, ListTiffPages(fd));
      return PayloadReply(out);
    case JobKind::kListLevels: {
      TiffPageInfo page;
      in.Get(page);
      Put(out, ListPageLevels(fd, page));
      return PayloadReply(out);
    }
    case JobKind::kPictureHeader: {
      PictureHeader header;
      const bool read = ReadPictureHeader(fd, header);
      out.Put(read);
      out.Put(header);
      return PayloadReply(out);
    }
    case JobKind::kRenderPage: {
      RenderPlan plan;
      in.Get(plan);
      const RenderOutcome outcome = RenderTiffPage(fd, plan);
      return BytesReply(outcome, outcome.png.data(), PixelShape{outcome.png.size(), 0, 0, 0});
    }
    case JobKind::kDecodePage: {
      RenderPlan plan;
      in.Get(plan);
      DecodedPixels pixels;
      const RenderOutcome outcome = DecodeTiffPage(fd, plan, pixels);
      return PixelsReply(outcome, pixels);
    }
    case JobKind::kDecodePicture: {
      DecodedPixels pixels;
      const RenderOutcome outcome = DecodePicture(fd, pixels);
      return PixelsReply(outcome, pixels);
    }
    case JobKind::kDecodeRegion: {
      TiffLevel level;
      LevelRegion region;
      in.Get(level);
      in.Get(region);
      DecodedPixels pixels;
      const RenderOutcome outcome = DecodeLevelRegion(fd, level, region, pixels);
      return PixelsReply(outcome, pixels);
    }
    case JobKind::kReady:
      break;
  }
  throw WireError();
}

}  // namespace lumo::converter
