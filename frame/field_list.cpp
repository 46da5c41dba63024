#include "frame/field_list.h"

#include "util/text.h"

namespace lumo {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool EndsField(char c) { return c == '&' || c == '\r' || c == '\n'; }

// The end of a quoted stretch that opens at text[quote]: the closing quote's position,
// or text.size() when it is never closed.
size_t ClosingQuote(std::string_view text, size_t quote) {
  size_t close = text.find('"', quote + 1);
  return close == std::string_view::npos ? text.size() : close;
}

}  // namespace

std::string DecodeField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else if (i + 1 < field.size() && field[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (i + 2 >= field.size()) {
      throw UrlDecodeError("Error decoding URL style (%XX) encoded string at position " +
                           std::to_string(i + 1));
    } else {
      int high = HexValue(field[i + 1]), low = HexValue(field[i + 2]);
      if (high < 0 || low < 0) {
        throw UrlDecodeError("Invalid URL encoded character (" + std::string(field.substr(i, 3)) +
                             ") at position " + std::to_string(i + 1));
      }
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

FieldList FieldList::Parse(std::string_view text) {
  text = text.substr(0, text.find('\0'));  // the text ends at a NUL, as a C string would
  FieldList list;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
    size_t start = pos;
    size_t end = pos;  // one past the field's last character
    size_t next = pos;  // where the next field begins
    while (true) {
      if (end >= text.size()) {
        next = end;
        break;
      }
      if (EndsField(text[end])) {
        next = end + 1;
        break;
      }
      if (text[end] != '"') {
        ++end;
        continue;
      }
      size_t close = ClosingQuote(text, end);
      if (close >= text.size()) {
        if (end == start) ++start;  // an opening quote that is never closed is left out
        end = next = text.size();
      } else if (end == start) {
        // A leading quote: the field is what lies between the quotes, and the closing
        // quote takes the separator's place.
        ++start;
        end = close;
        next = close + 1;
      } else {
        end = close + 1;
        next = close + 2;  // the character after the closing quote is skipped
      }
      break;
    }
    if (start < text.size()) list.lines_.push_back(DecodeField(text.substr(start, end - start)));
    if (end >= text.size() || next > text.size()) break;
    pos = next;
  }
  return list;
}

std::string FieldList::Value(std::string_view name) const {
  for (const std::string& line : lines_) {
    size_t eq = line.find('=');
    if (eq != std::string::npos && EqualsIgnoreAsciiCase(std::string_view(line).substr(0, eq), name)) {
      return line.substr(eq + 1);
    }
  }
  return {};
}

}  // namespace lumo
