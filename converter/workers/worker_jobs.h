// One job of a decode worker, run inside the worker (decode_worker.cpp): the job's
// arguments read from its payload, the decoder called on the descriptor that came with
// it, and the reply made: the results in the payload, decoded pixels or a PNG in a
// sealed memory file (sealed_memory.h). Throws WireError for a payload that does not
// hold the job's arguments.
#pragma once

#include <string>

#include "converter/decode/stored_file.h"
#include "converter/workers/job_wire.h"

namespace lumo::converter {

struct JobReply {
  std::string payload;
  Descriptor memory;  // the memory file, or -1
};

JobReply RunJob(const Frame& job);

}  // namespace lumo::converter
