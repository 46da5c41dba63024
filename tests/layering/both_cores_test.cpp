// Both extensions' code linked into one program, every object of every layer included:
// a symbol defined in two libraries fails this link, and names of the one extension never
// stand for the other's.
#include <gtest/gtest.h>

#include "converter/pages/page_cache.h"
#include "viewer/kept_pages.h"

namespace lumo {
namespace {

TEST(BothCores, EachCacheKeepsItsOwnBudget) {
  EXPECT_EQ(viewer::KeptPagesBudget(), viewer::kDefaultKeptPagesBytes);
  EXPECT_EQ(converter::DecodedPagesBudget(), converter::kDefaultDecodedPagesBytes);
  EXPECT_NE(viewer::kDefaultKeptPagesBytes, converter::kDefaultDecodedPagesBytes);
  viewer::SetKeptPagesBudget(0);
  EXPECT_EQ(converter::DecodedPagesBudget(), converter::kDefaultDecodedPagesBytes);
  viewer::SetKeptPagesBudget(viewer::kDefaultKeptPagesBytes);
}

}  // namespace
}  // namespace lumo
