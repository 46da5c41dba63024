/*
 * Derives the converter's address from the request's own origin and path, so it follows wherever
 * the viewer is reached.
 */
#include "viewer/url_stem.h"

#include "util/text.h"

namespace lumo::viewer {

std::string BuildUrlStem(TWebRequest& request) {
  return ReplaceFirstIgnoreCase(RequestOrigin(request) + request.URL() + "/", "lumoweb.dll",
                                "pixconv.exe");
}

}  // namespace lumo::viewer
