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

}  // namespace lumo::converter
