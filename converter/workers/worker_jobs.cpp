/*
 * Runs one job a worker received. RunJob reads the job's arguments from the payload in the order
 * the converter wrote them, calls the decoder on the frame's descriptor and writes the answer.
 * Answers that carry bytes go through BytesReply, which seals them in a memory file passed with
 * the reply and writes the outcome and a PixelShape. List and header answers are payload only. A
 * kReady frame, an unknown kind or a payload too short for its arguments throws WireError.
 */
#include "converter/workers/worker_jobs.h"

#include "converter/decode/tiff_levels.h"
#include "converter/render/region_read.h"
#include "converter/workers/job_codec.h"
#include "converter/workers/sealed_memory.h"

namespace lumo::converter {
namespace {

// The outcome and its bytes (bytes decoded into a memory file: that file), sealed in a
// memory file when there are any.
JobReply BytesReply(RenderOutcome outcome, std::shared_ptr<const unsigned char> bytes,
                    PixelShape shape) {
  JobReply reply;
  // When sealing fails, the reply becomes a failed outcome carrying the reason, so the converter
  // never gets a shape without its bytes.
  if (outcome.ok && shape.bytes > 0) {
    StatusOr<Descriptor> memory = SealBytes(std::move(bytes), shape.bytes);
    if (memory.ok()) {
      reply.memory = std::move(memory).value();
    } else {
      outcome = RenderOutcome{};
      outcome.error = "the decoded bytes cannot be handed on: " + memory.status().message();
    }
  }
  // A failure's shape is all zero, whatever the decoder left in it; its bytes of 0 tell the
  // converter that no memory file comes.
  if (!outcome.ok) shape = PixelShape{};
  WireWriter out;
  Put(out, outcome);
  out.Put(shape);
  reply.payload = out.bytes();
  return reply;
}

JobReply PixelsReply(const RenderOutcome& outcome, DecodedPixels& pixels) {
  const PixelShape shape{pixels.bytes, pixels.width, pixels.height, pixels.bands};
  // Moving data out empties pixels, so SealBytes can be the last owner of the memory file's
  // writable mapping, as sealing against writes requires.
  return BytesReply(outcome, std::move(pixels.data), shape);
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
      // Not pixels: the PNG is copied into its memory file (a pointer owning nothing).
      const std::shared_ptr<const unsigned char> png(
          std::shared_ptr<void>(), reinterpret_cast<const unsigned char*>(outcome.png.data()));
      // The size is the PNG's length with no pixel shape. The pointer owns nothing, so SealBytes
      // finds no memory file behind it and copies the bytes while outcome still holds them.
      return BytesReply(outcome, png, PixelShape{outcome.png.size(), 0, 0, 0});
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
    case JobKind::kStoredPages:
      Put(out, ReadStoredPages(fd));
      return PayloadReply(out);
    case JobKind::kReady:
      break;
  }
  throw WireError();
}

}  // namespace lumo::converter
