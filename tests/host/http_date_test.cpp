/*
 * Tests FormatHttpDate and ParseHttpDate on one instant, 784111777 seconds after the epoch, and on
 * the epoch itself.
 */
#include "host/http_date.h"

#include <gtest/gtest.h>

namespace lumo::host {
namespace {

TEST(HttpDateTest, FormatsImfFixdate) {
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(HttpDateTest, ReadsTheThreeForms) {
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    SCOPED_TRACE(text);
    // Each of the three layouts, the two-digit year included, reads back to the same second count.
    EXPECT_EQ(ParseHttpDate(text), 784111777);
  }
}

TEST(HttpDateTest, RefusesOtherText) {
  for (const char* text : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37",
                           "Sun, 06 Nov 1994 08:49:37 GMT x", "1994-11-06T08:49:37Z"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseHttpDate(text));
  }
}

}  // namespace
}  // namespace lumo::host
