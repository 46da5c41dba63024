/*
 * Tests how TWebModule dispatches requests. Each test builds a RecordingModule whose action
 * handlers log their own names. A request is built from a FakeServer control block into a
 * TISAPIRequest and TISAPIResponse and passed to Dispatch. The tests then compare the handlers
 * that ran, and the handled flag Dispatch returns, with the expected values. The cases cover path
 * and method matching, table order, disabled and default actions, before and after hooks, a
 * throwing handler and the action table's own checks.
 */
#include <gtest/gtest.h>

#include <vector>

#include "frame/web_module.h"
#include "tests/support/fake_server.h"

namespace lumo {
namespace {

using testing::FakeServer;

// A module that records which actions ran.
class RecordingModule : public TWebModule {
 public:
  // Returns a handler that appends name to ran, sets the response content to name and writes
  // `handled` into the flag. Passing false lets Dispatch go on to the next matching action. The
  // lambda captures this, so the module must outlive the handler.
  TActionHandler Record(std::string name, bool handled = true) {
    return [this, name, handled](TWebActionItem&, TWebRequest&, TWebResponse& response, bool& h) {
      ran.push_back(name);
      response.SetContent(name);
      h = handled;
    };
  }
  std::vector<std::string> ran;
};

struct Outcome {
  bool handled;
  std::vector<std::string> ran;
};

// Clears ran before each call so the Outcome reflects only this request. The query is always "x=1"
// and takes no part in matching.
Outcome Dispatch(RecordingModule& module, const char* method, const char* path) {
  FakeServer server({.method = method, .path_info = path, .query = "x=1"});
  TISAPIRequest request(server.ecb());
  TISAPIResponse response(request);
  module.ran.clear();
  bool handled = module.Dispatch(request, response);
  return {handled, module.ran};
}

using Ran = std::vector<std::string>;

// The cases show that a path matches only in full but ignores case ("/ShowImage/" fails), that the
// method word is read without regard to case ("get"), that an mtGet action refuses POST and HEAD,
// and that mtAny takes even OPTIONS.
TEST(Dispatch, MatchesPathIgnoringCaseAndMethodByType) {
  RecordingModule m;
  m.AddAction("info", "/info", TMethodType::mtAny, m.Record("info"));
  m.AddAction("show", "/ShowImage", TMethodType::mtGet, m.Record("show"));
  struct Case {
    const char* method;
    const char* path;
    bool handled;
    Ran ran;
  } cases[] = {
      {"GET", "/showimage", true, {"show"}}, {"get", "/SHOWIMAGE", true, {"show"}},
      {"POST", "/ShowImage", false, {}},     {"HEAD", "/ShowImage", false, {}},
      {"OPTIONS", "/info", true, {"info"}},  {"GET", "/info", true, {"info"}},
      {"GET", "/ShowImage/", false, {}},     {"GET", "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Outcome o = Dispatch(m, c.method, c.path);
    EXPECT_EQ(o.handled, c.handled);
    EXPECT_EQ(o.ran, c.ran);
  }
}

// "first" runs but leaves handled false, so "second" runs too, matching "/P" despite the case. Its
// handled true stops the walk before "third".
TEST(Dispatch, EarlierActionWinsAndUnhandledPassesOn) {
  RecordingModule m;
  m.AddAction("first", "/p", TMethodType::mtAny, m.Record("first", false));
  m.AddAction("second", "/P", TMethodType::mtAny, m.Record("second"));
  m.AddAction("third", "/p", TMethodType::mtAny, m.Record("third"));
  EXPECT_EQ(Dispatch(m, "GET", "/p").ran, (Ran{"first", "second"}));
}

// "off" matches the path but is disabled, so no action matches. The default then runs even though
// its path and its mtPost method do not fit this GET. Setting one default clears any other, so at
// most one default exists.
TEST(Dispatch, DisabledActionsAreSkippedAndTheDefaultRunsLast) {
  RecordingModule m;
  TWebActionItem& off = m.AddAction("off", "/p", TMethodType::mtAny, m.Record("off"));
  off.Enabled = false;
  TWebActionItem& fallback = m.AddAction("fallback", "/elsewhere", TMethodType::mtPost, m.Record("fallback"));
  TWebActionItem& other = m.AddAction("other", "/other", TMethodType::mtAny, m.Record("other"));
  other.SetDefault(true);
  fallback.SetDefault(true);  // clears the flag on "other"
  EXPECT_FALSE(other.Default());
  EXPECT_EQ(Dispatch(m, "GET", "/p").ran, Ran{"fallback"});
}

// AfterDispatch runs on both requests, including the one where BeforeDispatch set handled to true,
// so the call log alternates before and after.
TEST(Dispatch, HooksRunAroundTheTable) {
  RecordingModule m;
  m.AddAction("a", "/a", TMethodType::mtAny, m.Record("a"));
  std::vector<std::string> calls;
  m.BeforeDispatch = [&](TWebModule&, TWebRequest& request, TWebResponse&, bool& handled) {
    calls.push_back("before");
    handled = request.PathInfo() == "/hook";
  };
  m.AfterDispatch = [&](TWebModule&, TWebRequest&, TWebResponse&, bool&) { calls.push_back("after"); };
  EXPECT_TRUE(Dispatch(m, "GET", "/hook").ran.empty());
  EXPECT_EQ(Dispatch(m, "GET", "/a").ran, Ran{"a"});
  EXPECT_EQ(calls, (std::vector<std::string>{"before", "after", "before", "after"}));
}

// The exception leaves Dispatch, so "later" never runs. The module still points at the request it
// was given.
TEST(Dispatch, HandlerExceptionEndsTheWalk) {
  RecordingModule m;
  m.AddAction("boom", "/p", TMethodType::mtAny,
              [](TWebActionItem&, TWebRequest&, TWebResponse&, bool&) { throw Exception("boom"); });
  m.AddAction("later", "/p", TMethodType::mtAny, m.Record("later"));
  FakeServer server({.path_info = "/p"});
  TISAPIRequest request(server.ecb());
  TISAPIResponse response(request);
  EXPECT_THROW(m.Dispatch(request, response), Exception);
  EXPECT_TRUE(m.ran.empty());
  EXPECT_EQ(m.Request(), &request);
}

// Backslashes become slashes and a leading slash is added. Names are compared without case, so
// "INFO" clashes with "Info". A null handler is accepted.
TEST(ActionTable, RefusesDuplicateNamesAndNormalisesPaths) {
  RecordingModule m;
  TWebActionItem& a = m.AddAction("Info", "scripts\\info", TMethodType::mtAny, nullptr);
  EXPECT_EQ(a.PathInfo(), "/scripts/info");
  try {
    m.AddAction("INFO", "/x", TMethodType::mtAny, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const ActionTableError& e) {
    EXPECT_STREQ(e.what(), "Duplicate action name");
  }
}

}  // namespace
}  // namespace lumo
