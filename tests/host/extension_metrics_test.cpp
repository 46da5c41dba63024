/*
 * Tests AcceptFamilies, which checks an extension's exposition text against a set of family names
 * already written. It either adds every family of the text to the set, or refuses the text and
 * leaves the set as it was. Each case starts from a set holding only the host's request counter,
 * so a text reusing that name is refused.
 */
#include "host/extension_metrics.h"

#include <gtest/gtest.h>

namespace lumo::host {
namespace {

// An extension's text against an exposition that wrote lumohost_requests_total: taken
// whole or refused whole, and once taken its families count as written.
TEST(ExtensionMetricsTest, AcceptsOnlyCompleteFamiliesOfItsOwn) {
  const std::string head = "# HELP x_total X.\n# TYPE x_total counter\n";
  // Its TYPE comes before its HELP, so both orders are accepted. Its _bucket, _sum and _count
  // samples count as the h_seconds family, not as other families.
  const std::string histogram =
      "# TYPE h_seconds histogram\n# HELP h_seconds H.\nh_seconds_bucket{le=\"+Inf\"} 1\n"
      "h_seconds_sum 0.5\nh_seconds_count 1\n";
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"nothing", "", true},
      {"two families", head + "x_total{a=\"1\"} 2\nx_total{a=\"2\"} 3\n" + histogram, true},
      {"a family without samples", head, true},
      {"no final line break", head + "x_total 1", false},
      {"an empty line", head + "\nx_total 1\n", false},
      {"a comment", head + "# just so\nx_total 1\n", false},
      {"a sample first", "x_total 1\n" + head, false},
      {"no HELP", "# TYPE x_total counter\nx_total 1\n", false},
      {"HELP twice", head + "x_total 1\n# HELP x_total X.\n", false},
      {"no TYPE before the samples",
       "# HELP x_total X.\nx_total 1\n# TYPE x_total counter\n", false},
      {"another family's sample", head + "lumohost_requests_total 1\n", false},
      {"a family's lines apart", head + histogram + head, false},
      {"the host's family", "# HELP lumohost_requests_total R.\n# TYPE lumohost_requests_total "
                            "counter\nlumohost_requests_total 1\n", false},
      {"an empty name", "# HELP  X.\n", false},
  };
  for (const Case& c : cases) {
    std::set<std::string, std::less<>> written = {"lumohost_requests_total"};
    EXPECT_EQ(AcceptFamilies(c.text, written), c.accepted) << c.what;
    // The set grows exactly when a non-empty text is accepted, so a refused text adds no name at
    // all.
    EXPECT_EQ(written.size() > 1, c.accepted && !c.text.empty()) << c.what;
  }
  std::set<std::string, std::less<>> written;
  ASSERT_TRUE(AcceptFamilies(head, written));
  // Names stay in the set between calls, so a second text declaring the same family is refused.
  EXPECT_FALSE(AcceptFamilies(head, written)) << "a second extension's family of the same name";
}

}  // namespace
}  // namespace lumo::host
