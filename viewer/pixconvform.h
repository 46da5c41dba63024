// The image viewer's web module: its action table (getImage, moduleinfo, showerrors,
// logging, getURLS, matched in that order) and their handlers. The pool builds one
// instance per module list; an instance serves one request at a time and keeps nothing
// between requests but its table. Shared values live in viewer/module_state.h.
// "pixconv" is the installation's family name: this module class, the converter
// extension (pixconv.so, whose address the getImage redirect names) and the settings
// file that both read (pixconv.inf) carry it.
#pragma once

#include "frame/isapi_application.h"
#include "frame/web_module.h"

namespace lumo::viewer {

class TPixConvModule : public TWebModule {
 public:
  TPixConvModule();
  static const TWebModuleClass Class;

  // Creation handler: sets up the shared module state and reads the settings file.
  void WebModuleCreate();
  // Before every request: reloads the settings file when it has changed (at most one
  // look a second); the request then goes to the action table.
  void WebModuleBeforeDispatch(TWebModule& sender, TWebRequest& request, TWebResponse& response,
                               bool& handled);

  // "/getImage": redirect to the converter library with the request's query.
  void PixConvModulegetImageAction(TWebActionItem& sender, TWebRequest& request,
                                   TWebResponse& response, bool& handled);
  // "/info": the information page.
  void PixConvModulemoduleinfoAction(TWebActionItem& sender, TWebRequest& request,
                                     TWebResponse& response, bool& handled);
  // "/showlogs": the activity log as the page.
  void PixConvModuleshowerrorsAction(TWebActionItem& sender, TWebRequest& request,
                                     TWebResponse& response, bool& handled);
  // "/logging": switches, clears and shows the activity log.
  void PixConvModuleloggingAction(TWebActionItem& sender, TWebRequest& request,
                                  TWebResponse& response, bool& handled);
  // "/ShowImage" (GET): the image list page.
  void PixConvModulegetURLSAction(TWebActionItem& sender, TWebRequest& request,
                                  TWebResponse& response, bool& handled);
};

}  // namespace lumo::viewer
