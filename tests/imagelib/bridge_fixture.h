// The fixture of the bridge's tests: a private temporary folder per test that is also
// the current directory, where the bridge's file search finds a "CRDE2000.DLL" that
// the test copies there from one of the test libraries (fake_*.c). The bridge is shut
// down before and after every test.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "imagelib/bridge.h"
#include "platform/files.h"
#include "platform/library_search.h"
#include "tests/support/file_helpers.h"

namespace lumo::testing {

inline constexpr const char* kMissingMessage =
    "Can't load CRDE2000.DLL. Make sure its located in the application's searchpath.";

// The answer of one GetImageInfo call.
struct Info {
  bool ok = false;
  std::int32_t first = -7;
  std::int32_t second = -7;
  std::string compression = "before";
  std::int16_t pages = -7;
  std::uint16_t extra = 7;
};

inline Info Query(const std::string& file, std::int32_t option = 0) {
  Info info;
  info.ok = GetImageInfo(file, option, info.first, info.second, info.compression, info.pages,
                         info.extra);
  return info;
}

// A file for the fake library, padded with spaces to size bytes.
inline std::string FakeAnswer(std::string_view fields, size_t size = 64) {
  std::string text(fields);
  if (text.size() < size) text.append(size - text.size(), ' ');
  return text;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageLibraryShutDown();
    // Only the test's own folder may offer the library.
    std::string beside_program = HostExecutableDirectory() + "CRDE2000.DLL";
    ASSERT_FALSE(FileExists(beside_program)) << beside_program << " hides the test libraries";
    for (std::string folder : {GetSystemDirectory(), GetWindowsDirectory()}) {
      ASSERT_FALSE(FileExists(folder + "/CRDE2000.DLL")) << folder << " holds a CRDE2000.DLL";
    }
  }
  void TearDown() override { ImageLibraryShutDown(); }

  // Puts a test library in place as CRDE2000.DLL in the current directory.
  void Install(const char* library) { CopyFile(library, installed_); }

  // The test library as it is loaded now, or null; asks the system loader without
  // loading anything.
  void* Loaded() const { return dlopen(installed_.c_str(), RTLD_NOW | RTLD_NOLOAD); }

  template <typename T>
  T FakeValue(const char* entry) const {
    void* dl = Loaded();
    EXPECT_NE(dl, nullptr) << "the fake library is not loaded";
    if (!dl) return T{};
    auto* function = reinterpret_cast<T (*)()>(dlsym(dl, entry));
    T value = function ? function() : T{};
    dlclose(dl);
    return value;
  }
  int Calls() const { return FakeValue<int>("fake_getinfo_calls"); }

  TempDir dir_;
  ScopedCurrentDirectory cwd_{dir_.path()};
  std::string installed_ = dir_ / "CRDE2000.DLL";
};

}  // namespace lumo::testing
