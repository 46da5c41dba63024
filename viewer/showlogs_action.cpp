// "/showlogs": the activity log text as the whole page.
#include "viewer/module_state.h"
#include "viewer/pixconvform.h"

namespace lumo::viewer {

void TPixConvModule::PixConvModuleshowerrorsAction(TWebActionItem&, TWebRequest&,
                                                   TWebResponse& response, bool&) {
  response.SetOutcome("showlogs");
  response.SetContent(LogText());
}

}  // namespace lumo::viewer
