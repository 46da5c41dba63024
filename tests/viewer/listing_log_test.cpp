#include "viewer/listing_log.h"

#include <gtest/gtest.h>

#include "util/text.h"
#include "viewer/module_state.h"
#include "viewer/page_skeleton.h"

namespace lumo::viewer {
namespace {

using namespace std::string_literals;

// The log shows the URL array with the answer's codes, escaped: the kept escaped array
// with the codes escaped into it must give exactly that.
TEST(ListingLog, UrlArrayIsTheAnswersArrayEscaped) {
  const struct {
    std::string url_array;
    std::vector<std::string> codes;
  } cases[] = {
      {"URLArray[0] = \"a?b&Security=\0\";\n"s, {"plain"}},
      {"URLArray[0] = \"<&>\0\";\nURLArray[1] = \"'\0'\";\n"s, {"c<d>", "&\"'"}},
      // Fewer codes than places: they are used over and over.
      {"\0|\0|\0"s, {"<", ">"}},
      {"no places <>", {"x<y"}},
      {"\0 and \0"s, {}},
  };
  SetLogging(true);
  for (const auto& c : cases) {
    const ListingLogTexts texts{HtmlEscape(c.url_array), "", 0};
    EXPECT_EQ(LoggedUrlArray(texts, c.codes), HtmlEscape(InsertCodes(c.url_array, c.codes)))
        << c.url_array;
  }
  SetLogging(false);
  EXPECT_EQ(LoggedUrlArray({HtmlEscape(cases[0].url_array), "", 0}, cases[0].codes), "");
}

}  // namespace
}  // namespace lumo::viewer
