// The query and content field splitting: FieldList::Parse, DecodeField and Value by
// name. Input: a name, NUL, a text, and optionally NUL and a byte of encoding choices.
//   The text as it is: bad escapes may throw UrlDecodeError and nothing else; decoding
//   never makes a field longer.
//   The text as fields: cut at "&" into fields, each cut at its first "=" into a name and
//   a value, every byte of both percent-encoded (util/text.h) and the fields joined with
//   "&" again. That query must parse back into exactly those fields, and Value must give
//   the value of the first field with the name (letter case aside). The choices byte
//   writes the query in the other spellings the decoder accepts: hexadecimal digits in
//   lower case (bit 0), blanks as "+" (bit 1), "%" as "%%" (bit 2), letters, digits and
//   "-._~" as escapes too (bit 3).
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/field_list.h"
#include "fuzz/fuzz_input.h"
#include "util/text.h"

namespace {

using lumo::fuzz::Fail;

struct Field {
  std::string name, value;
};

// The fields of the text: cut at "&", then at each piece's first "=" (none: no value).
std::vector<Field> FieldsOf(std::string_view text) {
  std::vector<Field> fields;
  if (text.empty()) return fields;
  for (size_t start = 0;;) {
    const size_t end = std::min(text.find('&', start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    const size_t eq = std::min(piece.find('='), piece.size());
    fields.push_back({std::string(piece.substr(0, eq)),
                      std::string(piece.substr(std::min(eq + 1, piece.size())))});
    if (end == text.size()) break;
    start = end + 1;
  }
  return fields;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // PercentEncode writes capitals only
}

// PercentEncode's text spelt as the choices say: the same bytes for the decoder.
std::string Respell(std::string_view encoded, unsigned choices) {
  const char* hex = (choices & 1) ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < encoded.size(); ++i) {
    int byte = static_cast<unsigned char>(encoded[i]);
    const bool escaped = byte == '%';
    if (escaped) {
      const int high = i + 2 < encoded.size() ? HexDigit(encoded[i + 1]) : -1;
      const int low = high >= 0 ? HexDigit(encoded[i + 2]) : -1;
      if (low < 0) Fail("PercentEncode wrote a bad escape");
      byte = high * 16 + low;
      i += 2;
    }
    if (byte == ' ' && (choices & 2)) {
      out += '+';
    } else if (byte == '%' && (choices & 4)) {
      out += "%%";
    } else if (escaped || (choices & 8)) {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void CheckRawText(std::string_view name, std::string_view text) {
  try {
    const lumo::FieldList fields = lumo::FieldList::Parse(text);
    fields.Value(name);
  } catch (const lumo::UrlDecodeError&) {
  }
  try {
    if (lumo::DecodeField(text).size() > text.size()) Fail("decoding made the text longer");
  } catch (const lumo::UrlDecodeError&) {
  }
}

void CheckRoundTrip(std::string_view name, std::string_view text, unsigned choices) {
  const std::vector<Field> fields = FieldsOf(text);
  std::string query;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) query += '&';
    query += Respell(lumo::PercentEncode(fields[i].name), choices) + "=" +
             Respell(lumo::PercentEncode(fields[i].value), choices);
  }
  lumo::FieldList parsed;
  try {
    parsed = lumo::FieldList::Parse(query);
  } catch (const lumo::UrlDecodeError&) {
    Fail("an encoded query does not decode");
  }
  if (parsed.Count() != fields.size()) Fail("an encoded query parses into another number of fields");
  for (size_t i = 0; i < fields.size(); ++i) {
    if (parsed.Line(i) != fields[i].name + "=" + fields[i].value) {
      Fail("an encoded field does not decode to itself");
    }
  }
  std::string expected;
  for (const Field& field : fields) {
    if (SameIgnoringAsciiCase(field.name, name)) {
      expected = field.value;
      break;
    }
  }
  if (parsed.Value(name) != expected) Fail("Value is not the first field's with the name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = lumo::fuzz::SplitInput(lumo::fuzz::AsText(data, size), 3);
  const std::string_view name = parts[0], text = parts[1];
  const unsigned choices = parts[2].empty() ? 0u : static_cast<unsigned char>(parts[2][0]);
  CheckRawText(name, text);
  CheckRoundTrip(name, text, choices);
  return 0;
}
