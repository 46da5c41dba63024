// The template filler: template text and the three replacement texts from the input
// (template, NUL, URL array text, NUL, drop-down text, NUL, entry count as decimal
// text), filled and joined into CR LF lines as the list page does.
// The filled page must equal what a plain character-by-character replacement gives.
#include <charconv>
#include <string>

#include "fuzz/fuzz_input.h"
#include "util/text.h"
#include "viewer/module_state.h"
#include "viewer/page_template.h"

namespace {

// Every occurrence of marker (a lower-case text), letter case aside, replaced by value,
// going on behind each replacement.
std::string Replaced(std::string_view text, std::string_view marker, std::string_view value) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '<' && lumo::LowerAscii(text.substr(i, marker.size())) == marker) {
      out += value;
      i += marker.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumo::SetLogging(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = lumo::fuzz::SplitInput(lumo::fuzz::AsText(data, size), 4);
  int count = 0;
  std::from_chars(parts[3].data(), parts[3].data() + parts[3].size(), count);

  const std::string page = lumo::FillTemplate(parts[0], parts[1], parts[2], count);
  const std::string expected =
      Replaced(Replaced(Replaced(parts[0], "<#urlarray>", parts[1]), "<#dropdown>", parts[2]),
               "<#urlcount>", std::to_string(count));
  if (page != expected) lumo::fuzz::Fail("the filled page differs from the plain replacement");
  const std::string joined = lumo::JoinLinesWithCrLf(page);
  if (!joined.empty() && !joined.ends_with("\r\n")) lumo::fuzz::Fail("the last line has no CR LF");
  // The log keeps its lines; emptied after each input, it holds no memory that
  // libFuzzer's leak check would scan for every input.
  lumo::ClearLog();
  return 0;
}
