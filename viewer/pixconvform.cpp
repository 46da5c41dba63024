/*
 * Sets up the viewer's web module. The constructor turns each row of kActions into an action whose
 * lambda calls that row's member handler on this instance. It then hooks BeforeDispatch, so the
 * settings are refreshed before every request, and OnCreate, so the shared state is set up.
 */
#include "viewer/pixconvform.h"

#include "viewer/module_state.h"

namespace lumo::viewer {
namespace {

using Handler = void (TPixConvModule::*)(TWebActionItem&, TWebRequest&, TWebResponse&, bool&);

// One action: its name, the path it matches, the method it accepts (only getURLS is limited to
// GET) and its member handler.
struct ActionRow {
  const char* name;
  const char* path_info;
  TMethodType method;
  Handler handler;
};

// The action table in matching order.
constexpr ActionRow kActions[] = {
    {"getImage", "/getImage", TMethodType::mtAny, &TPixConvModule::PixConvModulegetImageAction},
    {"moduleinfo", "/info", TMethodType::mtAny, &TPixConvModule::PixConvModulemoduleinfoAction},
    {"showerrors", "/showlogs", TMethodType::mtAny, &TPixConvModule::PixConvModuleshowerrorsAction},
    {"logging", "/logging", TMethodType::mtAny, &TPixConvModule::PixConvModuleloggingAction},
    {"getURLS", "/ShowImage", TMethodType::mtGet, &TPixConvModule::PixConvModulegetURLSAction},
};

std::unique_ptr<TDataModule> CreatePixConvModule() { return std::make_unique<TPixConvModule>(); }

}  // namespace

// This is the class record through which the frame makes instances, by way of CreatePixConvModule.
const TWebModuleClass TPixConvModule::Class = {"TPixConvModule", &CreatePixConvModule};

TPixConvModule::TPixConvModule() {
  for (const ActionRow& row : kActions) {
    Handler handler = row.handler;
    AddAction(row.name, row.path_info, row.method,
              [this, handler](TWebActionItem& sender, TWebRequest& request, TWebResponse& response,
                              bool& handled) { (this->*handler)(sender, request, response, handled); });
  }
  BeforeDispatch = [this](TWebModule& sender, TWebRequest& request, TWebResponse& response,
                          bool& handled) { WebModuleBeforeDispatch(sender, request, response, handled); };
  OnCreate = [this] { WebModuleCreate(); };
}

// This runs at every creation, but the state is set up only by the first one, so later pool
// instances keep the log and the logging switch.
void TPixConvModule::WebModuleCreate() { InitializeModuleState(); }

// Leaves handled false: every request goes on to the action table.
void TPixConvModule::WebModuleBeforeDispatch(TWebModule&, TWebRequest&, TWebResponse&, bool&) {
  RefreshModuleSettings();
}

}  // namespace lumo::viewer
