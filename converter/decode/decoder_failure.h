// The two ways a decoding can fail apart from the file's own bytes, when decoding runs
// in worker processes (converter/workers/decoders.h): the worker that held the job was
// lost (it crashed, was killed by its filter or its limits, or took too long), or every
// worker is busy and the queue for them is full. Both are thrown as exceptions from the
// decoders and turned into answers where a request is answered.
#pragma once

#include <stdexcept>
#include <string>

namespace lumo::converter {

// The internal status of a decoding whose worker was lost: answered 500 with "The page
// could not be decoded." (services/reply.h).
inline constexpr int kDecoderLostStatus = 502;

// Either failure; status() is the internal status it is answered with, what() the cause
// for the log.
class DecoderFailure : public std::runtime_error {
 public:
  DecoderFailure(int status, const std::string& cause)
      : std::runtime_error(cause), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The worker decoding the job was lost.
class DecoderLost : public DecoderFailure {
 public:
  explicit DecoderLost(const std::string& cause) : DecoderFailure(kDecoderLostStatus, cause) {}
};

// No worker is free and the queue for them is full: 503.
class DecodersBusy : public DecoderFailure {
 public:
  explicit DecodersBusy(const std::string& reason) : DecoderFailure(503, reason) {}
};

}  // namespace lumo::converter
