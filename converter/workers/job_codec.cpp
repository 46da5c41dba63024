/*
 * Writes and reads the decode workers' structured replies field by field, so each Get must take
 * the fields in exactly the order its Put wrote them, or every later field shifts. A render
 * outcome and a page mapping are flat field lists. A stored-page list starts with a success flag,
 * then carries either the failure's message or a count and each page's fields. Reading checks each
 * page's kind, data and k against their known ranges and throws WireError on any other value.
 */
#include "converter/workers/job_codec.h"

namespace lumo::converter {

void Put(WireWriter& out, const RenderOutcome& outcome) {
  out.Put(outcome.ok);
  out.Put(outcome.error);
  out.Put(outcome.blocks);
  out.Put(outcome.damaged_blocks);
  out.Put(outcome.damage);
  out.Put(outcome.too_large);
}

void Get(WireReader& in, RenderOutcome& outcome) {
  in.Get(outcome.ok);
  in.Get(outcome.error);
  in.Get(outcome.blocks);
  in.Get(outcome.damaged_blocks);
  in.Get(outcome.damage);
  in.Get(outcome.too_large);
}

void Put(WireWriter& out, const PageMapping& mapping) {
  out.Put(mapping.result);
  out.Put(mapping.info);
  out.Put(mapping.full_pages);
  out.Put(mapping.error);
}

void Get(WireReader& in, PageMapping& mapping) {
  in.Get(mapping.result);
  in.Get(mapping.info);
  in.Get(mapping.full_pages);
  in.Get(mapping.error);
}

void Put(WireWriter& out, const StatusOr<std::vector<StoredPage>>& pages) {
  out.Put(pages.ok());
  if (!pages.ok()) {
    out.Put(pages.status().message());
    return;
  }
  out.Put(static_cast<std::uint32_t>(pages.value().size()));
  for (const StoredPage& page : pages.value()) {
    out.Put(page.kind);
    out.Put(page.page);
    out.Put(page.info);
    out.Put(page.data);
    out.Put(page.strips);
    out.Put(page.k);
    out.Put(page.byte_aligned);
    out.Put(page.black_is_1);
    out.Put(page.reversed);
    out.Put(page.jpeg_tables);
    out.Put(page.components);
    out.Put(page.ycbcr);
  }
}

void Get(WireReader& in, StatusOr<std::vector<StoredPage>>& pages) {
  bool ok = false;
  in.Get(ok);
  if (!ok) {
    std::string message;
    in.Get(message);
    pages = Status::Error(std::move(message));
    return;
  }
  std::uint32_t count = 0;
  in.Get(count);
  std::vector<StoredPage> read;
  // The count comes from the worker unchecked, but each page reads many fields, so a count larger
  // than the payload holds ends in WireError from the reader as soon as its bytes run out.
  for (std::uint32_t i = 0; i < count; ++i) {
    StoredPage page;
    in.Get(page.kind);
    in.Get(page.page);
    in.Get(page.info);
    in.Get(page.data);
    in.Get(page.strips);
    in.Get(page.k);
    in.Get(page.byte_aligned);
    in.Get(page.black_is_1);
    in.Get(page.reversed);
    in.Get(page.jpeg_tables);
    in.Get(page.components);
    in.Get(page.ycbcr);
    // A worker that names what does not exist has lost its way.
    const bool known =
        static_cast<unsigned>(page.kind) <= static_cast<unsigned>(FileKind::kOther) &&
        static_cast<unsigned>(page.data) <= static_cast<unsigned>(PageData::kDecoded) &&
        page.k >= -1 && page.k <= 1;
    // Only -1, 0 and 1 pass for k, and only enum values up to the last one named pass for kind and
    // data; a page with k of 2, for example, fails the whole list.
    if (!known) throw WireError();
    read.push_back(std::move(page));
  }
  pages = std::move(read);
}

}  // namespace lumo::converter
