// Name=value fields of a query or a request body: splitting on "&", URL decoding and
// lookup by name. A FieldList is a plain value owned by whoever built it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/exception.h"

namespace lumo {

// A "%" escape that is cut short or not hexadecimal.
class UrlDecodeError : public Exception {
 public:
  using Exception::Exception;
};

// The decoded lines of a text, normally "name=value", in their order; duplicates stay.
class FieldList {
 public:
  FieldList() = default;

  // Splits text into fields at "&", CR and LF (double quotes group a stretch) and
  // decodes each: "+" is a blank, "%%" is "%", "%XX" is the byte XX. Throws
  // UrlDecodeError for a "%" with fewer than two characters after it or with two that
  // are not both hexadecimal digits.
  static FieldList Parse(std::string_view text);

  size_t Count() const { return lines_.size(); }
  const std::string& Line(size_t index) const { return lines_[index]; }

  // The text after the first "=" of the first line whose name (the text before that
  // "=") equals name, letter case aside; empty when there is none.
  std::string Value(std::string_view name) const;

 private:
  std::vector<std::string> lines_;
};

// One field decoded as FieldList::Parse decodes it.
std::string DecodeField(std::string_view field);

}  // namespace lumo
