// What a function that can fail gives back at the boundaries between modules: Status, ok
// or a message saying what failed (for a log line or an answer's reason), and
// StatusOr<T>, a value or the Status that says why there is none. Small functions inside
// a module may do as they like; the web frame's error pages still take exceptions, so
// code on the frame's side turns a failed Status into one there. Values, safe to copy
// and to move between threads.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace lumo {

class [[nodiscard]] Status {
 public:
  Status() = default;  // ok
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !message_; }
  // What failed; empty when ok.
  const std::string& message() const {
    static const std::string kNone;
    return message_ ? *message_ : kNone;
  }

 private:
  explicit Status(std::string message) : message_(std::move(message)) {}
  std::optional<std::string> message_;
};

template <typename T>
class [[nodiscard]] StatusOr {
 public:
  StatusOr(T value) : value_(std::move(value)) {}  // NOLINT: implicit, as a return value
  // The failure: a Status that is not ok (an ok one stands for an unnamed failure).
  StatusOr(Status status)  // NOLINT: implicit, as a return value
      : status_(status.ok() ? Status::Error("no value") : std::move(status)) {}
  static_assert(!std::is_same_v<T, Status>);

  bool ok() const { return value_.has_value(); }
  // Ok when there is a value; otherwise why not.
  const Status& status() const { return status_; }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace lumo
