/*
 * Each decoding entry point runs in this process when no decode worker is configured, and
 * otherwise sends the job to a worker. The arguments go out as a wire payload together with the
 * stored file's descriptor. Job runs the job, then lets the caller's reader pull the reply, and
 * turns any malformed reply into DecoderLost. Pixels come back in a memory file the worker sealed.
 * BytesJob maps it at the size the reply states, and PixelsJob checks that size against the
 * claimed shape before handing the pixels on.
 */
#include "converter/workers/decoders.h"

#include "converter/decode/decoder_failure.h"
#include "converter/render/region_read.h"
#include "converter/workers/job_codec.h"
#include "converter/workers/sealed_memory.h"
#include "converter/workers/worker_pool.h"

namespace lumo::converter::decoders {
namespace {

// A worker count of 0 keeps every decoding in this process.
bool InProcess() { return DecodeWorkerCount() == 0; }

// Runs the job and reads its reply with read(reader, frame); a reply that does not hold
// what the job answers counts as a lost worker.
template <typename Read>
void Job(JobKind kind, const WireWriter& arguments, int fd, Read read) {
  // What the workers decode is cut, scaled and encoded with this process's own libvips,
  // started as the in-process decoders start it; a failure shows where it is used.
  (void)StartVips().ok();
  // The stored file's descriptor goes with the job, and the reply frame may carry a descriptor of
  // its own, the memory file.
  Frame reply = RunDecodeJob(kind, arguments.bytes(), fd);
  try {
    WireReader in(reply.payload);
    read(in, reply);
  } catch (const WireError&) {
    throw DecoderLost("the decode worker answered a malformed reply");
  }
}

// The outcome of a decoding and its bytes, mapped from the memory file; the shape must
// match what the reply claims.
RenderOutcome BytesJob(JobKind kind, const WireWriter& arguments, int fd, PixelShape& shape,
                       std::shared_ptr<const unsigned char>& bytes) {
  RenderOutcome outcome;
  Job(kind, arguments, fd, [&](WireReader& in, Frame& reply) {
    Get(in, outcome);
    in.Get(shape);
    // A failed outcome stops before mapping, since it comes with no bytes to map.
    if (!outcome.ok) return;
    // The mapped length is the byte count the worker states; for pixels, PixelsJob checks it
    // against the dimensions.
    StatusOr<std::shared_ptr<const unsigned char>> mapped = MapSealed(reply.fd.get(), shape.bytes);
    if (!mapped.ok()) throw DecoderLost("the decode worker's memory file: " + mapped.status().message());
    bytes = std::move(mapped).value();
  });
  return outcome;
}

RenderOutcome PixelsJob(JobKind kind, const WireWriter& arguments, int fd, DecodedPixels& pixels) {
  PixelShape shape;
  std::shared_ptr<const unsigned char> bytes;
  RenderOutcome outcome = BytesJob(kind, arguments, fd, shape, bytes);
  if (!outcome.ok) return outcome;
  // Example: 1000x800 with 3 bands must claim 2,400,000 bytes. Any other count, a zero side, or
  // bands outside 1 to 4 counts as a lost worker. The product is formed in 64 bits, so large sides
  // cannot wrap.
  const bool sound = shape.width > 0 && shape.height > 0 && shape.bands >= 1 && shape.bands <= 4 &&
                     shape.bytes == std::uint64_t{static_cast<std::uint32_t>(shape.width)} *
                                        static_cast<std::uint32_t>(shape.height) *
                                        static_cast<std::uint32_t>(shape.bands);
  if (!sound) throw DecoderLost("the decode worker claimed pixels of another size");
  // The shared pointer keeps the mapping alive for as long as the pixels hold it.
  pixels.data = std::move(bytes);
  pixels.bytes = shape.bytes;
  pixels.width = shape.width;
  pixels.height = shape.height;
  pixels.bands = shape.bands;
  return outcome;
}

}  // namespace

PageMapping MapTiffPage(int fd, int page) {
  if (InProcess()) return converter::MapTiffPage(fd, page);
  WireWriter arguments;
  arguments.Put(page);
  PageMapping mapping;
  Job(JobKind::kMapPage, arguments, fd, [&](WireReader& in, Frame&) { Get(in, mapping); });
  // Any other lookup value from the worker becomes kUnreadable, so callers see only the enum's
  // three values.
  if (mapping.result != PageLookup::kFound && mapping.result != PageLookup::kPastEnd) {
    mapping.result = PageLookup::kUnreadable;
  }
  return mapping;
}

StatusOr<std::vector<TiffPageInfo>> ListTiffPages(int fd) {
  if (InProcess()) return converter::ListTiffPages(fd);
  // Starts as an error, which Get replaces with the worker's answer.
  StatusOr<std::vector<TiffPageInfo>> pages = Status::Error("no reply");
  Job(JobKind::kListPages, WireWriter(), fd, [&](WireReader& in, Frame&) { Get(in, pages); });
  return pages;
}

StatusOr<std::vector<TiffLevel>> ListPageLevels(int fd, const TiffPageInfo& page) {
  if (InProcess()) return converter::ListPageLevels(fd, page);
  WireWriter arguments;
  arguments.Put(page);
  StatusOr<std::vector<TiffLevel>> levels = Status::Error("no reply");
  Job(JobKind::kListLevels, arguments, fd, [&](WireReader& in, Frame&) { Get(in, levels); });
  return levels;
}

bool ReadPictureHeader(int fd, PictureHeader& header) {
  if (InProcess()) return converter::ReadPictureHeader(fd, header);
  bool read = false;
  Job(JobKind::kPictureHeader, WireWriter(), fd, [&](WireReader& in, Frame&) {
    in.Get(read);
    in.Get(header);
  });
  return read;
}

RenderOutcome RenderTiffPage(int fd, const RenderPlan& plan) {
  if (InProcess()) return converter::RenderTiffPage(fd, plan);
  WireWriter arguments;
  arguments.Put(plan);
  PixelShape shape;
  std::shared_ptr<const unsigned char> bytes;
  RenderOutcome outcome = BytesJob(JobKind::kRenderPage, arguments, fd, shape, bytes);
  // The answer's body is a string of its own: the PNG is copied once, into it.
  if (outcome.ok) outcome.png.assign(reinterpret_cast<const char*>(bytes.get()), shape.bytes);
  return outcome;
}

RenderOutcome DecodeTiffPage(int fd, const RenderPlan& plan, DecodedPixels& pixels) {
  if (InProcess()) return converter::DecodeTiffPage(fd, plan, pixels);
  WireWriter arguments;
  arguments.Put(plan);
  // The plan is the job's one argument; the worker answers with pixels in a memory file.
  return PixelsJob(JobKind::kDecodePage, arguments, fd, pixels);
}

RenderOutcome DecodePicture(int fd, DecodedPixels& pixels) {
  if (InProcess()) return converter::DecodePicture(fd, pixels);
  // A picture needs no arguments: the worker reads everything it needs from the descriptor.
  return PixelsJob(JobKind::kDecodePicture, WireWriter(), fd, pixels);
}

RenderOutcome DecodeLevelRegion(int fd, const TiffLevel& level, const LevelRegion& region,
                                DecodedPixels& pixels) {
  if (InProcess()) return converter::DecodeLevelRegion(fd, level, region, pixels);
  WireWriter arguments;
  arguments.Put(level);
  // The worker reads the level, then the region, in the order they are put.
  arguments.Put(region);
  return PixelsJob(JobKind::kDecodeRegion, arguments, fd, pixels);
}

StatusOr<std::vector<StoredPage>> ReadStoredPages(int fd) {
  if (InProcess()) return converter::ReadStoredPages(fd);
  StatusOr<std::vector<StoredPage>> pages = Status::Error("no reply");
  Job(JobKind::kStoredPages, WireWriter(), fd, [&](WireReader& in, Frame&) { Get(in, pages); });
  return pages;
}

}  // namespace lumo::converter::decoders
