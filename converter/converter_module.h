// The converter's web module: "/getImage" and the bare mount (an empty path, where the
// viewer's "/getImage" redirect lands) answer pictures for GET and HEAD and 405 for any
// other method; "/iiif/…" is the image service and the manifests of image ids; "/pdf/{id}"
// and "/pdf?filename=…" the PDF of an id or of a file; every other path is 404. On port 443 each request's code or grant decides what it may see
// (converter/access/request_access.h), and a grant it makes goes back as a cookie. The pool builds one instance per module list;
// an instance serves one request at a time and keeps nothing between requests. The work itself is in converter/services/picture_service.h, converter/services/image_service.h and
// converter/services/manifest.h, converter/services/pdf_service.h.
#pragma once

#include "frame/isapi_application.h"
#include "frame/web_module.h"

namespace lumo::converter {

class TPixConvConverterModule : public TWebModule {
 public:
  TPixConvConverterModule();
  static const TWebModuleClass Class;

  // "/getImage", "" and "/": the picture named by the query.
  void ConverterModulegetImageAction(TWebActionItem& sender, TWebRequest& request,
                                     TWebResponse& response, bool& handled);
  // "/iiif/3/…" (the image service), "/iiif/manifest/{id}" (an id's manifest) and
  // "/iiif/auth/…" (the access services of port 443), for GET and HEAD.
  void ConverterModuleiiifAction(TWebActionItem& sender, TWebRequest& request,
                                 TWebResponse& response, bool& handled);
  // "/pdf/{id}" and "/pdf" (with "filename"): the PDF, for GET and HEAD.
  void ConverterModulepdfAction(TWebActionItem& sender, TWebRequest& request,
                                TWebResponse& response, bool& handled);
  // Any other path: 404.
  void ConverterModulenotFoundAction(TWebActionItem& sender, TWebRequest& request,
                                     TWebResponse& response, bool& handled);
};

// Reads the settings file afresh, as the first module made after the library is loaded
// does (tests start afresh with it); later modules share what it read, and the request
// path watches the file (settings/settings_watch.h).
void ResetConverterSettings();

// Gets the converter ready for requests when the server says it will send them: the
// settings read and one decode worker started, so that the first decoding after a start
// does not wait for a worker to start.
void PrepareConverterToServe();

}  // namespace lumo::converter
