// The built extension as a server loads it: dlopen, the three entry points, requests
// from several threads, and dlclose, which destroys every module instance.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "isapi/httpext.h"
#include "tests/support/fake_server.h"

namespace lumo {
namespace {

using testing::FakeServer;

// Each test opens its own handle on the built library; RTLD_NOW resolves every symbol at load, so
// a missing dependency fails here rather than during a request, and RTLD_LOCAL keeps the library's
// symbols out of the global namespace.
class SharedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(LUMOWEB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    version_ = reinterpret_cast<GetExtensionVersionFn>(dlsym(handle_, "GetExtensionVersion"));
    proc_ = reinterpret_cast<HttpExtensionProcFn>(dlsym(handle_, "HttpExtensionProc"));
    terminate_ = reinterpret_cast<TerminateExtensionFn>(dlsym(handle_, "TerminateExtension"));
    // A fatal failure in SetUp skips the test body, so no null entry point is ever called, and
    // TearDown still closes the handle.
    ASSERT_TRUE(version_ && proc_ && terminate_);
  }
  void TearDown() override {
    if (handle_) {
      // A nonzero result fails the test; by the header, this unload is where every module instance
      // is destroyed.
      EXPECT_EQ(dlclose(handle_), 0);
    }
  }

  void* handle_ = nullptr;
  GetExtensionVersionFn version_ = nullptr;
  HttpExtensionProcFn proc_ = nullptr;
  TerminateExtensionFn terminate_ = nullptr;
};

TEST_F(SharedLibrary, ServesRequestsFromManyThreadsAndUnloadsCleanly) {
  HSE_VERSION_INFO info{};
  ASSERT_TRUE(version_(&info));
  EXPECT_EQ(info.dwExtensionVersion, 0x00020000u);

  std::atomic<int> served{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Eight threads send 40 requests each; t offsets the path rotation so threads hit different
    // paths at once, e.g. thread 1 at i = 0 asks for "/showlogs".
    threads.emplace_back([&, t] {
      const char* paths[] = {"/info", "/showlogs", "/logging", "/ShowImage"};
      for (int i = 0; i < 40; ++i) {
        FakeServer server({.path_info = paths[(t + i) % 4],
                           .query = i % 2 ? "show" : "id=1&src=/nowhere/",
                           .variables = {{"SERVER_PORT", "80"}, {"HTTP_HOST", "h"}}});
        // Odd and even i alternate the two query kinds, and all 320 requests must still report
        // HSE_STATUS_SUCCESS.
        if (proc_(server.ecb()) == HSE_STATUS_SUCCESS) ++served;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(served, 8 * 40);
  // Called only after every thread has joined, so no request is in flight while the extension
  // terminates.
  EXPECT_TRUE(terminate_(0));
}

TEST_F(SharedLibrary, HidesEverythingButTheEntryPoints) {
  // Internal symbols must stay unexported: dlsym has to fail for them while the three entry points
  // resolve.
  EXPECT_EQ(dlsym(handle_, "_ZN4lumo14TPixConvModule5ClassE"), nullptr);
  EXPECT_EQ(dlsym(handle_, "_ZN4lumo10AddLogLineESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);
}

}  // namespace
}  // namespace lumo
