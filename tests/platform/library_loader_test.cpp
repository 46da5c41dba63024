/*
 * Tests the platform library loader. LoadLibrary returns a handle of at least kFirstModuleHandle,
 * or 0 together with the loader's error text. GetProcAddress finds an entry by name, FreeLibrary
 * drops one reference, and LoadedLibraryCount tells how many libraries are held. Loading the same
 * library twice returns the same handle, and its entries keep resolving until it has been freed as
 * many times as it was loaded.
 */
#include "platform/library_loader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/file_helpers.h"

namespace lumo {
namespace {

using testing::CopyFile;
using testing::TempDir;
using testing::WriteFile;

// The count rises by one on load and falls back on free. After that the handle resolves nothing,
// and a second free fails.
TEST(LibraryLoaderTest, LoadsResolvesAndFrees) {
  std::size_t before = LoadedLibraryCount();
  ModuleHandle handle = LoadLibrary(LUMO_LOADABLE_LIBRARY);
  ASSERT_GE(handle, kFirstModuleHandle);
  EXPECT_EQ(LoadedLibraryCount(), before + 1);
  void* entry = GetProcAddress(handle, "loadable_answer");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(reinterpret_cast<int (*)()>(entry)(), 42);  // the library's own entry
  EXPECT_EQ(GetProcAddress(handle, "no_such_entry"), nullptr);
  EXPECT_TRUE(FreeLibrary(handle));
  EXPECT_EQ(LoadedLibraryCount(), before);
  EXPECT_EQ(GetProcAddress(handle, "loadable_answer"), nullptr);
  EXPECT_FALSE(FreeLibrary(handle));
}

TEST(LibraryLoaderTest, LoadingTwiceGivesTheSameHandleAndCountsReferences) {
  ModuleHandle first = LoadLibrary(LUMO_LOADABLE_LIBRARY);
  ModuleHandle second = LoadLibrary(LUMO_LOADABLE_LIBRARY);
  ASSERT_GE(first, kFirstModuleHandle);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_NE(GetProcAddress(first, "loadable_answer"), nullptr);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(GetProcAddress(first, "loadable_answer"), nullptr);
}

TEST(LibraryLoaderTest, FailuresGiveZeroAndTheLoadersText) {
  TempDir dir;
  WriteFile(dir / "garbage.so", "this is not a shared object");
  // Each name fails in its own way: no file, a file that is not a shared object, an empty name, a
  // bare name found nowhere, and a folder. Each must return 0 and leave error text.
  for (const std::string& name : {dir / "missing.so", dir / "garbage.so", std::string(),
                                  std::string("lumo-no-such-library.so"), dir.path()}) {
    std::string error;
    EXPECT_EQ(LoadLibrary(name, &error), 0u) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
}

TEST(LibraryLoaderTest, NameWithoutExtensionGetsTheDefaultOne) {
  TempDir dir;
  CopyFile(LUMO_LOADABLE_LIBRARY, dir / "plugin.so");
  // "plugin" has no extension, so ".so" is added. Below, the dot in the folder "v1.2" must not
  // count as the name's extension.
  ModuleHandle handle = LoadLibrary(dir / "plugin");
  ASSERT_GE(handle, kFirstModuleHandle);
  EXPECT_TRUE(FreeLibrary(handle));
  // A dot in a folder's name is no extension.
  std::filesystem::create_directory(dir / "v1.2");
  CopyFile(LUMO_LOADABLE_LIBRARY, dir / "v1.2/plugin.so");
  handle = LoadLibrary(dir / "v1.2/plugin");
  ASSERT_GE(handle, kFirstModuleHandle);
  EXPECT_TRUE(FreeLibrary(handle));
}

TEST(LibraryLoaderTest, BackslashesAreSeparators) {
  TempDir dir;
  std::filesystem::create_directory(dir / "lib");
  CopyFile(LUMO_LOADABLE_LIBRARY, dir / "lib/plugin.so");
  ModuleHandle handle = LoadLibrary(dir.path() + "\\lib\\plugin.so");
  ASSERT_GE(handle, kFirstModuleHandle);
  EXPECT_TRUE(FreeLibrary(handle));
}

TEST(LibraryLoaderTest, HandlesBelowThirtyTwoNameNothing) {
  // Every handle from 0 up to kFirstModuleHandle - 1 resolves nothing and cannot be freed.
  for (ModuleHandle handle = 0; handle < kFirstModuleHandle; ++handle) {
    EXPECT_EQ(GetProcAddress(handle, "loadable_answer"), nullptr) << handle;
    EXPECT_FALSE(FreeLibrary(handle)) << handle;
  }
}

}  // namespace
}  // namespace lumo
