/*
 * Tests how TISAPIApplication keeps a pool of web module instances. SetUp registers TestModule,
 * and each request goes through HttpExtensionProc with its own FakeServer. The "/hold" action
 * stops a request at the shared Gate until the test opens it, so tests can keep instances busy and
 * watch ActiveCount and IdleCount. g_created counts the instances built and gives each one its
 * number, so a response body tells which instance served it. Other tests check the error pages for
 * a full pool, a throwing action, an unmatched path, a module that cannot be built and a module
 * without a dispatcher.
 */
#include "frame/isapi_application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "tests/support/fake_server.h"

namespace lumo {
namespace {

using testing::FakeRequest;
using testing::FakeServer;

// A gate that holds requests inside a handler until it is opened.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  bool open = false;

  // Counts the caller as waiting and wakes AwaitWaiting before blocking. open is never reset, so
  // once Open has run every later Pass goes straight through.
  void Pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  // Returns once at least count requests are inside Pass, which is how tests know those requests
  // hold their instances.
  void AwaitWaiting(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting >= count; });
  }
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// Atomic because instances may be built on several request threads at once; the first instance
// built gets number 1.
std::atomic<int> g_created{0};
// Set by SetUp to the fixture's gate; the tests that run without the fixture never reach "/hold".
Gate* g_gate = nullptr;

// Each instance numbers itself when built; "/id" answers the number, "/hold" waits at
// the gate first, "/boom" throws.
class TestModule : public TWebModule {
 public:
  TestModule() {
    OnCreate = [this] { number_ = ++g_created; };
    AddAction("id", "/id", TMethodType::mtAny, [this](TWebActionItem&, TWebRequest&, TWebResponse& r, bool&) {
      r.SetContent(std::to_string(number_));
    });
    AddAction("hold", "/hold", TMethodType::mtAny, [this](TWebActionItem&, TWebRequest&, TWebResponse& r, bool&) {
      g_gate->Pass();
      r.SetContent(std::to_string(number_));
    });
    // The "boom" action answers "/ShowImage" by throwing, to exercise the application's error
    // page.
    AddAction("boom", "/ShowImage", TMethodType::mtAny,
              [](TWebActionItem&, TWebRequest&, TWebResponse&, bool&) { throw Exception("boom"); });
  }

 private:
  int number_ = 0;
};

const TWebModuleClass kTestModule = {"TestModule", [] { return std::unique_ptr<TDataModule>(new TestModule); }};

class FailingModule : public TWebModule {
 public:
  // Its creation always throws, so no instance of it is ever usable.
  FailingModule() { OnCreate = [] { throw std::runtime_error("cannot start"); }; }
};
const TWebModuleClass kFailingModule = {"FailingModule",
                                        [] { return std::unique_ptr<TDataModule>(new FailingModule); }};

// A data module that is not a web module, used to test the setup refusals.
const TWebModuleClass kPlainDataModule = {"Plain", [] { return std::make_unique<TDataModule>(); }};

class Application : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset for each test so that instance numbers start from 1 again.
    g_created = 0;
    g_gate = &gate_;
    app_.CreateForm(kTestModule);
  }
  struct Result {
    DWORD status;
    std::string body;
    std::string status_text;
    DWORD http_status;
  };
  // Each call uses a fresh FakeServer and returns the extension's own status alongside what the
  // server recorded.
  Result Call(TISAPIApplication& app, const char* path) {
    FakeServer server({.path_info = path});
    DWORD status = app.HttpExtensionProc(server.ecb());
    return {status, server.body, server.status_text, server.http_status()};
  }
  Result Call(const char* path) { return Call(app_, path); }

  Gate gate_;
  TISAPIApplication app_;
};

TEST_F(Application, ReportsVersionTwoWithEmptyDescription) {
  HSE_VERSION_INFO info;
  // Filling the struct with 'x' means an empty description can only come from GetExtensionVersion
  // writing it.
  std::memset(&info, 'x', sizeof info);
  ASSERT_TRUE(app_.GetExtensionVersion(&info));
  // 0x00020000 holds major version 2 in the high 16 bits and minor version 0 in the low ones.
  EXPECT_EQ(info.dwExtensionVersion, 0x00020000u);
  EXPECT_STREQ(info.lpszExtensionDesc, "");
  // Requests are still served after TerminateExtension returns.
  EXPECT_TRUE(app_.TerminateExtension(0));
  EXPECT_EQ(Call("/id").status, static_cast<DWORD>(HSE_STATUS_SUCCESS));
}

TEST_F(Application, SequentialRequestsShareOneInstance) {
  EXPECT_EQ(Call("/id").body, "1");
  EXPECT_EQ(Call("/id").body, "1");
  EXPECT_EQ(g_created, 1);
  EXPECT_EQ(app_.IdleCount(), 1u);
  EXPECT_EQ(app_.ActiveCount(), 0u);
}

TEST_F(Application, OverlappingRequestsGetTwoInstancesAndTheOldestIdleIsReusedFirst) {
  EXPECT_EQ(Call("/id").body, "1");  // instance 1 exists and is idle
  Result held;
  std::thread holder([&] { held = Call("/hold"); });  // takes instance 1
  // Waiting until the holder is inside the gate makes sure instance 1 is busy before the next
  // request arrives.
  gate_.AwaitWaiting(1);
  EXPECT_EQ(Call("/id").body, "2");  // instance 1 is busy: a second one is built
  gate_.Open();
  holder.join();
  EXPECT_EQ(held.body, "1");
  // Instance 2 became idle before instance 1.
  EXPECT_EQ(app_.IdleCount(), 2u);
  // The idle list hands out the instance that became idle first, which is instance 2.
  EXPECT_EQ(Call("/id").body, "2");
}

// kMaxConnections requests are held at the gate, so one more finds the pool full.
TEST_F(Application, The33rdConcurrentRequestGetsTheServerErrorPage) {
  std::vector<std::thread> holders;
  std::vector<Result> results(kMaxConnections);
  for (size_t i = 0; i < kMaxConnections; ++i) {
    holders.emplace_back([&, i] { results[i] = Call("/hold"); });
  }
  gate_.AwaitWaiting(static_cast<int>(kMaxConnections));
  Result refused = Call("/id");
  EXPECT_EQ(refused.status, static_cast<DWORD>(HSE_STATUS_ERROR));
  EXPECT_EQ(refused.status_text,
            "500 Maximum number of concurrent connections exceeded.  Please try again later");
  EXPECT_EQ(refused.http_status, 500u);
  EXPECT_EQ(refused.body,
            "<html><title>Internal Server Error 500</title>\r\n"
            "<h1>Internal Server Error 500</h1><hr>\r\n"
            "Exception: PoolFullError<br>\r\n"
            "Message: Maximum number of concurrent connections exceeded.  Please try again later"
            "<br></html>\r\n");
  EXPECT_EQ(app_.ActiveCount(), kMaxConnections);
  EXPECT_EQ(app_.IdleCount(), 0u);
  gate_.Open();
  for (auto& t : holders) t.join();
  for (const Result& r : results) EXPECT_EQ(r.status, static_cast<DWORD>(HSE_STATUS_SUCCESS));
  // Only kMaxConnections instances were built, so the refused request built none.
  EXPECT_EQ(g_created, static_cast<int>(kMaxConnections));
  EXPECT_EQ(app_.IdleCount(), kMaxConnections);
}

TEST_F(Application, ActionExceptionGivesTheApplicationErrorPage) {
  FakeServer server({.path_info = "/ShowImage"});
  EXPECT_EQ(app_.HttpExtensionProc(server.ecb()), static_cast<DWORD>(HSE_STATUS_ERROR));
  EXPECT_EQ(server.status_text, "500 Internal Server Error");
  EXPECT_EQ(server.http_status(), 500u);
  EXPECT_EQ(server.body,
            "<html><body><h1>Internal Application Error</h1>\r\n<p>boom\r\n"
            "<p><hr width=\"100%\"><i>/ShowImage</i></body></html>");
  // After the exception the instance is back in the idle list rather than lost.
  EXPECT_EQ(app_.IdleCount(), 1u);
}

TEST_F(Application, UnmatchedPathSendsNothingAndFails) {
  FakeServer server({.path_info = "/nowhere"});
  EXPECT_EQ(app_.HttpExtensionProc(server.ecb()), static_cast<DWORD>(HSE_STATUS_ERROR));
  EXPECT_EQ(server.header_calls, 0);
  EXPECT_EQ(server.body, "");
}

// Each of the two requests retries the build, gets the same error, and leaves nothing in either
// the active or the idle list.
TEST(ApplicationSetup, FailingModuleBuildGivesTheServerErrorPageAndLeavesNoList) {
  TISAPIApplication app;
  app.CreateForm(kFailingModule);
  for (int i = 0; i < 2; ++i) {
    FakeServer server({.path_info = "/x"});
    EXPECT_EQ(app.HttpExtensionProc(server.ecb()), static_cast<DWORD>(HSE_STATUS_ERROR));
    EXPECT_EQ(server.status_text, "500 cannot start");
    EXPECT_NE(server.body.find("Exception: runtime_error<br>"), std::string::npos);
    EXPECT_EQ(app.ActiveCount() + app.IdleCount(), 0u);
  }
}

TEST(ApplicationSetup, RefusesASecondModuleClassAndModulesWithoutDispatcher) {
  TISAPIApplication app;
  // Registering the same class twice does not throw; a different class registered after it does.
  app.CreateForm(kPlainDataModule);
  app.CreateForm(kPlainDataModule);
  try {
    app.CreateForm(kTestModule);
    ADD_FAILURE() << "no error";
  } catch (const ApplicationSetupError& e) {
    EXPECT_STREQ(e.what(), "Only one data module per application");
  }
  // With only plain data modules registered, requests fail because no dispatcher is found.
  FakeServer server({.path_info = "/id"});
  EXPECT_EQ(app.HttpExtensionProc(server.ecb()), static_cast<DWORD>(HSE_STATUS_ERROR));
  EXPECT_EQ(server.status_text, "500 No dispatcher component found on data module");
}

}  // namespace
}  // namespace lumo
