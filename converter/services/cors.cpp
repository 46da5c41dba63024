/*
 * Decides which cross-origin headers an answer carries, from the corsorigins list. CorsEnabled
 * guards the rest, because AllowsEvery and OriginAllowed dereference the list and are reached only
 * once it is set and not empty. AddCorsHeaders marks an answer to a simple request. OptionsReply
 * builds the preflight answer on top of it and adds the methods, headers and lifetime only for an
 * allowed origin.
 */
#include "converter/services/cors.h"

#include <algorithm>

#include "common/ascii.h"

namespace lumo::converter {
namespace {

// How long a browser may keep a preflight's answer, in seconds.
constexpr std::string_view kPreflightMaxAge = "600";

// Reads the list without a null check; each caller passes CorsEnabled first.
bool AllowsEvery(const Settings& settings) {
  const auto& origins = *settings.cors_origins;
  return std::find(origins.begin(), origins.end(), "*") != origins.end();
}

// A comma-separated list of header names (HTTP tokens and blanks), as a preflight asks.
bool IsHeaderList(std::string_view text) {
  // Only token characters, comma and space pass, so the echoed list can hold no CR or LF; an empty
  // text passes too, which OptionsReply rules out on its own.
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~, ").find(c) != std::string_view::npos;
  });
}

// Adds a name to the answer's Vary header, or gives it one.
void AddVary(PictureReply& reply, std::string_view name) {
  // Header names compare without ASCII case, so an existing "vary" header is extended rather than
  // doubled: "Accept" becomes "Accept, Origin".
  for (auto& [header, value] : reply.headers) {
    if (EqualsIgnoreAsciiCase(header, "Vary")) {
      value += ", " + std::string(name);
      return;
    }
  }
  reply.headers.emplace_back("Vary", std::string(name));
}

}  // namespace

bool OriginAllowed(const Settings& settings, std::string_view origin) {
  // An empty Origin is never allowed, even when the list holds "*".
  if (!CorsEnabled(settings) || origin.empty()) return false;
  if (AllowsEvery(settings)) return true;
  const auto& origins = *settings.cors_origins;
  return std::any_of(origins.begin(), origins.end(), [origin](const std::string& allowed) {
    return EqualsIgnoreAsciiCase(allowed, origin);
  });
}

bool CorsEnabled(const Settings& settings) {
  return settings.cors_origins && !settings.cors_origins->empty();
}

void AddCorsHeaders(PictureReply& reply, const Settings& settings, std::string_view origin) {
  if (!CorsEnabled(settings)) return;
  if (AllowsEvery(settings)) {
    reply.headers.emplace_back("Access-Control-Allow-Origin", "*");
  } else {
    // The answer depends on the origin: a shared cache must keep one per origin.
    AddVary(reply, "Origin");
    // Vary is added before this test, so a refusal is also kept per origin by a shared cache.
    if (!OriginAllowed(settings, origin)) return;
    reply.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  }
  reply.headers.emplace_back("Access-Control-Expose-Headers", "Link");
}

PictureReply OptionsReply(const Settings& settings, std::string_view origin,
                          std::string_view request_headers) {
  if (!CorsEnabled(settings)) {
    PictureReply reply = FailureReply(405, "Only GET and HEAD are allowed.",
                                      "method OPTIONS is not allowed: corsorigins is not set");
    reply.headers.emplace_back("Allow", "GET, HEAD");
    return reply;
  }
  PictureReply reply;
  reply.status = 204;
  reply.headers.emplace_back("Allow", "GET, HEAD, OPTIONS");
  AddCorsHeaders(reply, settings, origin);
  if (!OriginAllowed(settings, origin)) return reply;
  reply.headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD");
  if (!request_headers.empty() && IsHeaderList(request_headers)) {
    reply.headers.emplace_back("Access-Control-Allow-Headers", std::string(request_headers));
  }
  reply.headers.emplace_back("Access-Control-Max-Age", std::string(kPreflightMaxAge));
  return reply;
}

}  // namespace lumo::converter
