// The image list page's checks of its query: the id, the request's own source and
// pattern, the storage path built from them, alternates and the template name, through
// the extension's entry point with an in-process stand-in server. The installation lies
// in a temporary folder, which becomes the working folder (so that a relative "src"
// such as "outside/" is easy to find), with a small store, a second root named by
// "sourceroots" and a folder outside both, whose file must never be listed. Input: the
// query, NUL, the port ("443" asks for a security code; anything else is port 80).
#include <unistd.h>

#include "frame/field_list.h"
#include "fuzz/fuzz_input.h"
#include "isapi/httpext.h"
#include "tests/support/fake_server.h"
#include "tests/support/temp_dir.h"
#include "util/module_file.h"
#include "util/text.h"
#include "viewer/module_state.h"

extern "C" DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);

namespace {

lumo::testing::TempDir* installation = nullptr;

void Install() {
  installation = new lumo::testing::TempDir();
  const lumo::testing::TempDir& dir = *installation;
  lumo::OverrideOwnModuleFileName(dir.Path("lumoweb.so"));
  dir.Write("_templates/lumopage.htm", "<#urlarray>|<#dropdown>|<#urlcount>");
  dir.Write("_templates/other.htm", "<html><#urlcount></html>");
  dir.Write("store/10001.tif", "II*\0");
  dir.Write("store/10001_2.pdf", "%PDF");
  dir.Write("store/1/0/10023.txt", "text");
  dir.Write("roots/20001.tif", "MM\0*");
  dir.Write("outside/30001.txt", "text");
  dir.Write("pixconv.inf", "logging=true\r\ngetsource=" + dir.Path("store/") +
                               "\r\nsourceroots=" + dir.Path("roots") + "\r\n");
  if (chdir(dir.path().c_str()) != 0) lumo::fuzz::Fail("cannot enter the installation");
}

// Whether the answer is a list page that names the file outside the roots. Error pages
// echo parts of the query; a list page names only what it found and its own source.
bool ListsOutside(const lumo::testing::FakeServer& server) {
  return server.redirect_calls == 0 && server.body.find("ERROR") == std::string::npos &&
         server.body.find("Template Error") == std::string::npos &&
         server.body.find("30001") != std::string::npos;
}

// The storage path is the id's characters at the pattern's "*" places, "\" and the id.
void CheckStoragePath(std::string_view id, std::string_view pattern) {
  const std::string path = lumo::BuildStoragePath(id, pattern);
  size_t picked = 0;
  for (size_t i = 0; i < pattern.size() && i < id.size(); ++i) picked += pattern[i] == '*';
  if (path.size() != picked + 1 + id.size() || path.substr(picked) != "\\" + std::string(id)) {
    lumo::fuzz::Fail("the storage path is not the picked characters, \"\\\" and the id");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = lumo::fuzz::SplitInput(lumo::fuzz::AsText(data, size), 2);
  const std::string_view query = parts[0];
  try {
    const lumo::FieldList fields = lumo::FieldList::Parse(query);
    CheckStoragePath(fields.Value("id"), fields.Value("ptn"));
  } catch (const lumo::UrlDecodeError&) {
  }

  lumo::testing::FakeServer server(
      {.path_info = "/ShowImage",
       .query = std::string(query),
       .variables = {{"SERVER_PORT", parts[1] == "443" ? "443" : "80"},
                     {"HTTP_HOST", "viewer"},
                     {"URL", "/scripts/lumoweb.dll"}}});
  // A query that does not decode gets the error page and HSE_STATUS_ERROR: an answer too.
  HttpExtensionProc(server.ecb());
  if (server.header_calls + server.redirect_calls == 0 && server.body.empty()) {
    lumo::fuzz::Fail("the request got no answer");
  }
  if (ListsOutside(server)) lumo::fuzz::Fail("a folder outside the roots was listed");
  lumo::viewer::ClearLog();  // see the template target: no memory kept from one input to the next
  return 0;
}
