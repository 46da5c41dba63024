/*
 * Drives the viewer extension in-process for tests. SetUp points the module file name into a
 * temporary folder, writes a page template and, when requested, a cache-disabling settings file.
 * It then sends one request so that the module instance exists before its shared state is reset.
 * Every request goes through HttpExtensionProc with a FakeServer, and the log is read back as
 * plain message strings.
 */
#include "tests/viewer/viewer_fixture.h"

#include <cstdlib>

#include "imagelib/image_info_cache.h"
#include "isapi/httpext.h"
#include "platform/listing_cache.h"
#include "platform/template_file_cache.h"
#include "util/module_file.h"
#include "viewer/kept_pages.h"
#include "viewer/module_state.h"

extern "C" DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);

namespace lumo::testing {
namespace {

// Settings lines that give every cache a zero budget; StartWithSettings appends them after the
// caller's own settings while caches are off.
constexpr char kCachesOffSettings[] = "listingcache=0\ninfocache=0\ntemplatecache=0\npagecache=0\n";

bool CachesOff() {
  const char* caches = std::getenv("LUMO_TEST_CACHES");
  return caches && std::string(caches) == "off";
}

}  // namespace

void ViewerFixture::SetUp() {
  // Must precede the first request, since the settings and templates written below sit beside this
  // file name.
  OverrideOwnModuleFileName(dir_.Path("lumoweb.so"));
  dir_.Write("_templates/lumopage.htm", "<#urlarray>|<#dropdown>|<#urlcount>");
  store_ = dir_.Path("store") + "/";
  if (CachesOff()) dir_.Write("pixconv.inf", kCachesOffSettings);
  // The first request builds the module instance, whose creation resets the shared
  // state; later tests of the same process reuse it. Either way the state starts here.
  Call({.path_info = "/showlogs"});
  viewer::ResetModuleState();
  // Proves that the zero settings took effect: the four budgets sum to zero.
  if (CachesOff()) {
    ASSERT_EQ(ListingCacheBudget() + ImageInfoCacheBudget() + TemplateCacheBudget() +
                  viewer::KeptPagesBudget(),
              0u);
  }
}

void ViewerFixture::TearDown() { OverrideOwnModuleFileName(""); }

void ViewerFixture::StartWithSettings(const std::string& settings) {
  dir_.Write("pixconv.inf", settings + (CachesOff() ? kCachesOffSettings : ""));
  // The reset makes the freshly written pixconv.inf take effect without reloading the library.
  viewer::ResetModuleState();
}

std::unique_ptr<FakeServer> ViewerFixture::Call(FakeRequest request) {
  auto server = std::make_unique<FakeServer>(std::move(request));
  EXPECT_EQ(HttpExtensionProc(server->ecb()), static_cast<DWORD>(HSE_STATUS_SUCCESS));
  return server;
}

std::unique_ptr<FakeServer> ViewerFixture::ShowImage(const std::string& query, const std::string& port) {
  return Call({.path_info = "/ShowImage",
               .query = query,
               .variables = {{"SERVER_PORT", port}, {"HTTP_HOST", "viewer"}, {"URL", "/scripts/lumoweb.dll"}}});
}

std::vector<std::string> ViewerFixture::LogMessages() {
  std::vector<std::string> messages;
  const std::string log = viewer::LogText();
  for (size_t pos = 0; pos < log.size();) {
    size_t end = log.find("</p>", pos);
    if (end == std::string::npos) break;
    // Each paragraph opens with 19 bytes that are skipped, so a paragraph ending in "hi</p>"
    // yields "hi"; text after the last "</p>" is dropped.
    messages.push_back(log.substr(pos + 19, end - pos - 19));  // "<p>" and the 16-byte stamp
    pos = end + 4;
  }
  return messages;
}

}  // namespace lumo::testing
