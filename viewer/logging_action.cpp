// "/logging": the command words off, on, clear and show, each tested on its own.
#include "util/text.h"
#include "viewer/module_state.h"
#include "viewer/pixconvform.h"

namespace lumo::viewer {

void TPixConvModule::PixConvModuleloggingAction(TWebActionItem&, TWebRequest& request,
                                                TWebResponse& response, bool&) {
  std::string command = request.Query();
  if (command.empty()) command = request.ContentFields().Value("option");
  // The whole command is searched, so "option=off" fires both "off" and "on".
  const std::string words = LowerAscii(command);
  auto fires = [&words](std::string_view word) { return words.find(word) != std::string::npos; };

  std::string content;
  if (fires("off")) {
    SetLogging(false);
    content += "<p>Logging is Off</p>";
  }
  if (fires("on")) {
    SetLogging(true);
    content += "<p>Logging is On</p>";
  }
  if (fires("clear")) {
    ClearLog();
    content += "<p>Log cleared</p>";
  }
  if (fires("show")) content += "<p><u>Log Entries</u></p>" + LogText();
  if (content.empty()) content = "Unknown command \"" + HtmlEscape(command) + "\"";
  response.SetOutcome("logging");
  response.SetContent("<P><B><I><big>PIXCONV LOGGING</big></I></b></p>" + content);
}

}  // namespace lumo::viewer
