// The fixture of the stand-in image library's tests: build/CRDE2000.DLL opened once
// per test program, its "getinfo" called directly, and after every test the checks
// that no libtiff process-wide handler was reached and no file descriptor leaked.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <atomic>
#include <cstdarg>
#include <ostream>
#include <string>

#include "imagelib/getinfo.h"
#include "tests/support/file_helpers.h"

namespace lumo::testing {

// One answer of getinfo, outputs preset to values it never gives.
struct Answer {
  std::int16_t result = 99;
  std::int32_t first = -7;
  std::int32_t second = -7;
  std::int16_t compression = -7;
  std::int16_t pages = -7;
  std::uint16_t extra = 7;
  bool operator==(const Answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Answer& a) {
  return out << "{result " << a.result << ", " << a.first << "x" << a.second << ", compression "
             << a.compression << ", pages " << a.pages << ", extra " << a.extra << "}";
}

// Counts calls of libtiff's process-wide handlers, which the stand-in must never reach.
inline std::atomic<int> g_global_messages{0};
inline void CountMessage(const char*, const char*, va_list) { ++g_global_messages; }
inline void CountMessageExt(thandle_t, const char*, const char*, va_list) { ++g_global_messages; }

class StandInTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = dlopen(LUMO_STANDIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    getinfo_ = reinterpret_cast<LumoGetInfoFunction*>(dlsym(library_, "getinfo"));
    ASSERT_NE(getinfo_, nullptr);
  }
  static void TearDownTestSuite() {
    if (library_) dlclose(library_);
    library_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(getinfo_, nullptr);
    g_global_messages = 0;
    old_error_ = TIFFSetErrorHandler(CountMessage);
    old_warning_ = TIFFSetWarningHandler(CountMessage);
    old_error_ext_ = TIFFSetErrorHandlerExt(CountMessageExt);
    old_warning_ext_ = TIFFSetWarningHandlerExt(CountMessageExt);
    descriptors_ = OpenDescriptorCount();
  }
  void TearDown() override {
    EXPECT_EQ(g_global_messages.load(), 0) << "libtiff's process-wide handlers were reached";
    EXPECT_EQ(OpenDescriptorCount(), descriptors_) << "a file descriptor leaked";
    TIFFSetErrorHandler(old_error_);
    TIFFSetWarningHandler(old_warning_);
    TIFFSetErrorHandlerExt(old_error_ext_);
    TIFFSetWarningHandlerExt(old_warning_ext_);
  }

  static Answer Ask(const std::string& path) {
    Answer a;
    std::int32_t sixth = 0;
    a.result = getinfo_(path.c_str(), 0, &a.first, &a.second, &a.compression, &sixth, &a.pages,
                        &a.extra);
    return a;
  }
  // Writes bytes to a file of the test's folder and asks about it.
  Answer AskBytes(const std::string& bytes) {
    std::string path = dir_ / "bytes.tif";
    WriteFile(path, bytes);
    return Ask(path);
  }
  // The answer for a valid file, or a negative result with zeroed outputs.
  static void ExpectSane(const Answer& a, const std::string& what) {
    if (a.result == 0) {
      EXPECT_GT(a.first, 0) << what << " " << a;
      EXPECT_GT(a.second, 0) << what << " " << a;
      EXPECT_GT(a.pages, 0) << what << " " << a;
    } else {
      EXPECT_LT(a.result, 0) << what << " " << a;
      EXPECT_EQ(a, (Answer{a.result, 0, 0, 0, 0, 0})) << what;
    }
  }

  static inline void* library_ = nullptr;
  static inline LumoGetInfoFunction* getinfo_ = nullptr;
  TempDir dir_;

 private:
  TIFFErrorHandler old_error_ = nullptr;
  TIFFErrorHandler old_warning_ = nullptr;
  TIFFErrorHandlerExt old_error_ext_ = nullptr;
  TIFFErrorHandlerExt old_warning_ext_ = nullptr;
  int descriptors_ = 0;
};

}  // namespace lumo::testing
