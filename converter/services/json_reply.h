// The HTTP side of the converter's JSON documents (info.json, manifests, canvases): the
// media type a request's Accept asks for, an entity tag of the document itself (so that
// it changes with anything the document shows: the files, the settings, the address it
// was asked at), Last-Modified, 304 for a matching conditional request, and gzip when the
// request's Accept-Encoding takes it. Pure functions; safe from any thread.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "converter/services/reply.h"

namespace lumo::converter {

// What a request says about the JSON it takes.
struct JsonConditions {
  std::string accept, accept_encoding, if_none_match, if_modified_since;
  // Whether the document depends on the request's code or grant (port 443): a shared
  // cache must not keep it for others.
  bool personal = false;
};

// The media type of a JSON document: JSON-LD with the context as its profile when the
// request's Accept names application/ld+json, or when linked_data_default is set and
// Accept does not name application/json; application/json otherwise.
std::string JsonMediaType(std::string_view accept, std::string_view context,
                          bool linked_data_default);

// Whether an Accept-Encoding value takes gzip: "gzip" (or "x-gzip", or "*" when gzip is
// not named) with a quality above 0.
bool AcceptsGzip(std::string_view accept_encoding);

// The bytes in gzip's format; empty when zlib fails.
std::string Gzip(std::string_view bytes);

// A 200 answer with the document as body and content_type set: adds Cache-Control
// (no-cache: revalidated on each use; "private, no-cache" for a personal one), ETag, Last-Modified (modified) and
// "Vary: Accept, Accept-Encoding"; then answers 304 without a body when the request's
// conditions match, or compresses the body when the request takes gzip (a tag of its own).
void FinishJsonReply(PictureReply& reply, const JsonConditions& request, std::time_t modified);

}  // namespace lumo::converter
