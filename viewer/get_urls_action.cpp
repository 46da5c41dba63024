// "/ShowImage": the image list page.
#include "viewer/pixconvform.h"

namespace lumo {

void TPixConvModule::PixConvModulegetURLSAction(TWebActionItem&, TWebRequest&, TWebResponse& response,
                                                bool&) {
  response.SetContent("");
}

}  // namespace lumo
