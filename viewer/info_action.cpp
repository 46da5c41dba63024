// "/info": the information page, every value HTML-escaped.
#include "util/module_file.h"
#include "util/text.h"
#include "viewer/pixconvform.h"

namespace lumo::viewer {
namespace {

// One information row: an HTML label prefix and the request variable index passed to
// GetStringVariable.
struct InfoRow {
  const char* label;
  int variable;
};

// The rows after the script path, in page order; Protocol and Server Port are built
// apart because their values are not a single string variable.
constexpr InfoRow kRowsBeforeProtocol[] = {
    {"<p><b>Your URL</b> ", kURL},
    {"<p><b>Path Info</b> ", kPathInfo},
    {"<p><b>Translated Path</b> ", kPathTranslated},
    {"<p><b>From</b> ", kFrom},
    {"<p><b>Host</b> ", kHost},
    {"<p><b>Remote Address</b> ", kRemoteAddr},
    {"<p><b>Remote host</b> ", kRemoteHost},
    {"<p><b>ScriptName</b> ", kScriptName},
    {"<p><b>Connection</b> ", kConnection},
    {"<p><b>User Agent</b> ", kUserAgent},
    {"<p><b>Accept</b> ", kAccept},
    {"<p><b>Query</b> ", kQuery},
    {"<p><b>Content</b> ", kContent},
};

// The label is inserted as it is, because every label is a constant of this file. Only the
// request's value is HTML-escaped, so request text cannot add markup.
std::string Row(std::string_view label, std::string_view value) {
  return std::string(label) + HtmlEscape(value) + "</p>";
}

}  // namespace

// Builds the page in a fixed order: the heading, the module's own path, the table rows, then the
// rows made by hand.
void TPixConvModule::PixConvModulemoduleinfoAction(TWebActionItem&, TWebRequest& request,
                                                   TWebResponse& response, bool&) {
  std::string page = "<P><B><I><big>PIXCONV INFORMATION</big></I></b></p>";
  page += Row("<p><b>Windows Script Path</b> ", GetOwnModuleFileName());
  for (const InfoRow& row : kRowsBeforeProtocol) {
    page += Row(row.label, request.GetStringVariable(row.variable));
  }
  // The Protocol row joins the protocol version and the connection value with one space.
  page += Row("<p><b>Protocol</b> ", request.GetStringVariable(kProtocolVersion) + " " +
                                         request.GetStringVariable(kConnection));
  page += Row("<p><b>Content Encoding</b> ", request.GetStringVariable(kContentEncoding));
  // The port is a number, so it is converted to text before it is escaped like every other value.
  page += Row("<p><b>Server Port</b> ", std::to_string(request.ServerPort()));
  page += Row("<p><b>Connection</b> ", request.GetStringVariable(kConnection));
  page += Row("<p><b>Connection</b> ", request.GetStringVariable(kMethod));
  // The outcome word "info" tells the server's log and counters that this page was answered.
  response.SetOutcome("info");
  response.SetContent(std::move(page));
}

}  // namespace lumo::viewer
