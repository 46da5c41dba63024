// Failures inside an extension are exceptions carrying a message; the frame's error
// pages print the message and the name of the exception's class.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace lumo {

// The general exception class: a message text and nothing else.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that does not convert to a number ("'x' is not a valid integer value").
class ConversionError : public Exception {
 public:
  using Exception::Exception;
};

// The name of the exception's class without namespaces, for instance "Exception".
std::string ExceptionClassName(const std::exception& e);

}  // namespace lumo
