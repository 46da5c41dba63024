// The payloads of the decode workers' jobs and replies beyond fixed-size values
// (job_wire.h): a decoding's outcome (its PNG or pixels travel in a memory file, not
// here), a page mapping, a list or its failure, a PDF's stored pages, the shape of
// decoded pixels. Shared by the worker (worker_jobs.h) and the converter (decoders.h).
#pragma once

#include <cstdint>
#include <vector>

#include "common/status.h"
#include "converter/decode/stored_page.h"
#include "converter/decode/tiff_pages.h"
#include "converter/render/render.h"
#include "converter/workers/job_wire.h"

namespace lumo::converter {

// What the memory file of a decoding's reply holds.
struct PixelShape {
  std::uint64_t bytes = 0;  // the memory file's size; 0: no file (a failure)
  int width = 0, height = 0, bands = 0;
};

void Put(WireWriter& out, const RenderOutcome& outcome);  // all but png
void Get(WireReader& in, RenderOutcome& outcome);
void Put(WireWriter& out, const PageMapping& mapping);
void Get(WireReader& in, PageMapping& mapping);
void Put(WireWriter& out, const StatusOr<std::vector<StoredPage>>& pages);
void Get(WireReader& in, StatusOr<std::vector<StoredPage>>& pages);

template <typename T>
void Put(WireWriter& out, const StatusOr<std::vector<T>>& list) {
  out.Put(list.ok());
  if (list.ok()) {
    out.Put(list.value());
  } else {
    out.Put(list.status().message());
  }
}

template <typename T>
void Get(WireReader& in, StatusOr<std::vector<T>>& list) {
  bool ok = false;
  in.Get(ok);
  if (ok) {
    std::vector<T> items;
    in.Get(items);
    list = std::move(items);
  } else {
    std::string message;
    in.Get(message);
    list = Status::Error(std::move(message));
  }
}

}  // namespace lumo::converter
