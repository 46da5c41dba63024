// The template filler: template text and the three replacement texts from the input
// (template, NUL, URL array text, NUL, drop-down text, NUL, entry count as decimal
// text), filled and joined into CR LF lines as the list page does.
// The filled page must equal what a plain character-by-character replacement gives, and
// a page skeleton (each link's code left out where the URL array text holds
// "Security=" and a quotation mark) with its codes inserted must equal the page filled
// with those codes in place.
#include <charconv>
#include <string>

#include "fuzz/fuzz_input.h"
#include "util/text.h"
#include "viewer/page_skeleton.h"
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

// Every "Security=" followed by a quotation mark with `code` put between them.
std::string WithCodes(std::string_view text, std::string_view code, int& count) {
  std::string out(text);
  count = 0;
  for (size_t at = out.find("Security=\""); at != std::string::npos;
       at = out.find("Security=\"", at + 9 + code.size())) {
    out.insert(at + 9, code);
    ++count;
  }
  return out;
}

// The page as the list page made it before skeletons: filled with the codes in place.
std::string PageWithCodes(std::string_view template_text, std::string_view url_array,
                          std::string_view drop_down, int count) {
  std::string page = lumo::viewer::FillTemplate(template_text, url_array, drop_down, count);
  if (!lumo::viewer::IsJoinedWithCrLf(url_array) || !lumo::viewer::IsJoinedWithCrLf(drop_down)) {
    page = lumo::viewer::JoinLinesWithCrLf(page);
  }
  return page;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = lumo::fuzz::SplitInput(lumo::fuzz::AsText(data, size), 4);
  int count = 0;
  std::from_chars(parts[3].data(), parts[3].data() + parts[3].size(), count);

  const std::string page = lumo::viewer::FillTemplate(parts[0], parts[1], parts[2], count);
  const std::string expected =
      Replaced(Replaced(Replaced(parts[0], "<#urlarray>", parts[1]), "<#dropdown>", parts[2]),
               "<#urlcount>", std::to_string(count));
  if (page != expected) lumo::fuzz::Fail("the filled page differs from the plain replacement");
  const std::string joined = lumo::viewer::JoinLinesWithCrLf(page);
  if (!joined.empty() && !joined.ends_with("\r\n")) lumo::fuzz::Fail("the last line has no CR LF");

  // An escaped code may hold any of "0-9:;<=>?@A-Za-z%".
  constexpr std::string_view kCode = "Zq<9%3E=:@;?>x";
  int slots = 0;
  const std::string url_array = WithCodes(parts[1], kCode, slots);
  const std::string template_text = lumo::viewer::JoinLinesWithCrLf(parts[0]);
  const std::string skeleton_array = WithCodes(parts[1], std::string_view("\0", 1), slots);
  const lumo::viewer::PageSkeleton skeleton = lumo::viewer::BuildPageSkeleton(
      template_text, skeleton_array, std::vector<std::string>(static_cast<size_t>(slots), "n"),
      parts[2], count);
  const std::string filled = lumo::viewer::InsertCodes(
      skeleton.text, std::vector<std::string>(static_cast<size_t>(slots), std::string(kCode)));
  if (filled != PageWithCodes(template_text, url_array, parts[2], count)) {
    lumo::fuzz::Fail("the skeleton with its codes differs from the page filled with them");
  }
  return 0;
}
