// A library mounted at several paths is one file: loaded, checked and reported once.
#include "host/extension_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace lumo::host {
namespace {

// Mounts 0, 2 and 3 reach a.so directly, through a symbolic link and through sub/.., so they form
// one group. b.so stands alone, and so does the missing file, kept under its path as given.
TEST(ExtensionFilesTest, MountsOfOneFileUnderAnyNameGoTogether) {
  testing::TempDir dir;
  const std::string a = dir.Write("a.so", "a"), b = dir.Write("b.so", "b");
  std::filesystem::create_symlink(a, dir.Path("link.so"));
  const std::vector<MountSpec> mounts = {{"/x.dll", a},
                                         {"/b.dll", b},
                                         {"/x.exe", dir.Path("link.so")},
                                         {"/y", dir.Path("sub/../a.so")},
                                         {"/gone", dir.Path("missing.so")}};
  // The directory is made before grouping because the path at index 3 passes through it and is
  // expected to count as a.so.
  std::filesystem::create_directories(dir.Path("sub"));
  const std::vector<ExtensionFile> files = GroupByFile(mounts);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].file, a);
  EXPECT_EQ(files[0].mounts, (std::vector<size_t>{0, 2, 3}));
  EXPECT_EQ(MountedAt(files[0], mounts), "/x.dll, /x.exe and /y");
  EXPECT_EQ(MountedAt(files[1], mounts), "/b.dll");
  EXPECT_EQ(files[2].file, dir.Path("missing.so"));
  // A hand-built group lists only the indices it holds. Two paths join with " and ", and three get
  // a comma first.
  EXPECT_EQ(MountedAt({a, {0, 2}}, mounts), "/x.dll and /x.exe");
}

}  // namespace
}  // namespace lumo::host
