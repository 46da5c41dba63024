// Which files the converter may open: the image roots resolved, and a requested path
// judged against them with links and ".." followed.
#include "platform/confine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace lumo {
namespace {

// Containment goes by whole path components: "/srv/img2" shares a prefix with "/srv/img" but is
// not inside it. The root "/" holds every path, and an empty root holds none.
TEST(ConfineTest, InsideMeansTheRootOrBelowIt) {
  EXPECT_TRUE(IsInsideRoot("/srv/img", "/srv/img"));
  EXPECT_TRUE(IsInsideRoot("/srv/img/a.tif", "/srv/img"));
  EXPECT_FALSE(IsInsideRoot("/srv/img2/a.tif", "/srv/img"));
  EXPECT_FALSE(IsInsideRoot("/srv", "/srv/img"));
  EXPECT_TRUE(IsInsideRoot("/anything", "/"));
  EXPECT_FALSE(IsInsideRoot("/srv/img", ""));
}

TEST(ConfineTest, ResolvesLinksAndDots) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.Path("root/sub"));
  dir.Write("root/sub/a.tif", "x");
  dir.Write("other/b.tif", "x");
  std::filesystem::create_symlink(dir.Path("other/b.tif"), dir.Path("root/b.tif"));
  // Of the two roots, only the one that exists survives resolving, and its trailing slash does not
  // change the comparison below.
  std::vector<std::string> roots = ResolveRoots({dir.Path("root") + "/", dir.Path("missing")});
  ASSERT_EQ(roots.size(), 1u);

  // Backslashes and the "sub/.." detour are resolved, and the path comes back under the resolved
  // root.
  ResolvedPath inside = ResolveImagePath(dir.Path("root") + "\\sub\\..\\sub\\a.tif", roots);
  EXPECT_EQ(inside.verdict, PathVerdict::kInside);
  EXPECT_EQ(inside.path, roots[0] + "/sub/a.tif");
  // Under the root by name, but the link resolves to a file elsewhere, so the path is outside. A
  // missing file in an existing folder is kMissing, while a missing folder, a path through a file,
  // or no roots at all give kOutside.
  EXPECT_EQ(ResolveImagePath(dir.Path("root/b.tif"), roots).verdict, PathVerdict::kOutside);
  EXPECT_EQ(ResolveImagePath(dir.Path("root/sub/none.tif"), roots).verdict, PathVerdict::kMissing);
  EXPECT_EQ(ResolveImagePath(dir.Path("root/none/none.tif"), roots).verdict, PathVerdict::kOutside);
  EXPECT_EQ(ResolveImagePath(dir.Path("root/sub/a.tif/x"), roots).verdict, PathVerdict::kOutside);
  EXPECT_EQ(ResolveImagePath(dir.Path("root/sub/a.tif"), {}).verdict, PathVerdict::kOutside);
}

}  // namespace
}  // namespace lumo
