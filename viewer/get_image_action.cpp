// "/getImage": forwards a page request to the converter library, query unchanged.
#include "util/text.h"
#include "viewer/module_state.h"
#include "viewer/pixconvform.h"
#include "viewer/url_stem.h"

namespace lumo::viewer {
namespace {

std::string ReplaceBackslashes(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "%5C";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void TPixConvModule::PixConvModulegetImageAction(TWebActionItem&, TWebRequest& request,
                                                 TWebResponse& response, bool&) {
  // The "/" goes in even though URL begins with one; the host merges the two.
  std::string address = RequestOrigin(request) + "/" + request.URL();
  address = ReplaceFirstIgnoreCase(address, "lumoweb.dll", "pixconv.dll");
  address = ReplaceBackslashes(address + "?" + request.Query());
  SetLogging(true);
  AddLogLine("Sent Redirect " + address);
  response.SetOutcome("get-image");
  response.SendRedirect(address);
}

}  // namespace lumo::viewer
