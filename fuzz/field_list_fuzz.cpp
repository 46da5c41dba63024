// The query and content field splitting: FieldList::Parse, DecodeField and Value by
// name. Input: a name, NUL, the text to split. Bad escapes may throw UrlDecodeError and
// nothing else; the lines found are read back by name.
#include "frame/field_list.h"
#include "fuzz/fuzz_input.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = lumo::fuzz::SplitInput(lumo::fuzz::AsText(data, size), 2);
  const std::string_view name = parts[0], text = parts[1];
  try {
    const lumo::FieldList fields = lumo::FieldList::Parse(text);
    const std::string value = fields.Value(name);
    // The first line whose name matches gives the value: check it against a plain scan.
    for (size_t i = 0; i < fields.Count(); ++i) {
      const std::string& line = fields.Line(i);
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      if (lumo::EqualsIgnoreAsciiCase(std::string_view(line).substr(0, eq), name)) {
        if (value != line.substr(eq + 1)) lumo::fuzz::Fail("Value is not the first match's");
        break;
      }
    }
  } catch (const lumo::UrlDecodeError&) {
  }
  try {
    const std::string decoded = lumo::DecodeField(text);
    if (decoded.size() > text.size()) lumo::fuzz::Fail("decoding made the text longer");
  } catch (const lumo::UrlDecodeError&) {
  }
  return 0;
}
