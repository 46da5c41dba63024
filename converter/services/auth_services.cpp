/*
 * Describes the IIIF Authorization Flow 2 services and answers their three endpoints. ServeAuth
 * dispatches on the path after the auth prefix. A path of "probe/" plus an identifier gets a JSON
 * result of 200 or 401. "token" gets an HTML page whose script posts a token or an error message
 * to the parent window. "logout" ends the browser's access and clears its cookies. RequestAccess
 * decides access, and Settings supply the grant lifetime and the allowed origins. AuthServices
 * builds the nested probe, access, token and logout description, whose ids end in these same
 * paths.
 */
#include "converter/services/auth_services.h"

#include "converter/services/cors.h"
#include "converter/services/iiif_identifier.h"
#include "converter/services/json_text.h"
#include "util/text.h"

namespace lumo::converter {
namespace {

using Json = nlohmann::ordered_json;

// A language map of the form {"en": [text]}.
Json English(const std::string& text) { return {{"en", Json::array({text})}}; }

// "8 hours", "90 minutes", "45 seconds".
std::string Duration(std::int64_t seconds) {
  const auto count = [](std::int64_t n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
  };
  // Picks the largest unit that divides evenly: 28800 gives "8 hours"; 5400 is not whole hours but
  // is whole minutes, giving "90 minutes"; 3600 gives "1 hour" with no s.
  if (seconds % 3600 == 0) return count(seconds / 3600, "hour");
  if (seconds % 60 == 0) return count(seconds / 60, "minute");
  return count(seconds, "second");
}

std::string AccessNote(const Settings& settings) {
  return "Open the document again from the document portal: its link gives this browser "
         "access for " + Duration(settings.grant_lifetime) + ".";
}

PictureReply JsonAnswer(const Json& document) {
  PictureReply reply;
  reply.content_type = "application/json";
  reply.body = JsonText(document) + "\n";
  reply.headers.emplace_back("Cache-Control", "no-store");
  return reply;
}

PictureReply HtmlAnswer(int status, const std::string& title, const std::string& body) {
  PictureReply reply;
  reply.status = status;
  reply.content_type = "text/html; charset=utf-8";
  // The title is escaped, but the body goes in as it is, since callers pass markup.
  reply.body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
               "</title></head>\n<body>\n" + body + "\n</body></html>\n";
  reply.headers.emplace_back("Cache-Control", "no-store");
  return reply;
}

PictureReply Probe(const std::string& identifier, RequestAccess& access, const Settings& settings) {
  std::optional<PageIdentifier> id = ParsePageIdentifier(identifier);
  if (!id) return FailureReply(404, "Not found: no such image.", "malformed identifier");
  const std::string name = FileNameOf(id->relative_path);
  // Access is allowed when codes do not apply, when the file is already granted, or when the
  // identifier carries a code that Check does not refuse.
  const bool allowed = !access.CodesApply() || access.Granted(name) ||
                       (!id->code.empty() && access.Check(name, id->code) != Access::kRefused);
  Json result = {{"@context", kAuthContext}, {"type", "AuthProbeResult2"},
                 {"status", allowed ? 200 : 401}};
  if (!allowed) {
    result["heading"] = English("This browser no longer has access to this document");
    result["note"] = English(AccessNote(settings));
  }
  return JsonAnswer(result);
}

// The message as JSON that may stand inside a <script> element: no "<", ">" or "&".
std::string ScriptJson(const Json& value) {
  std::string text;
  for (char c : JsonText(value)) {
    if (c == '<') text += "\\u003c";
    else if (c == '>') text += "\\u003e";
    else if (c == '&') text += "\\u0026";
    else text += c;
  }
  return text;
}

PictureReply PostMessagePage(const Json& message, const std::string& origin) {
  return HtmlAnswer(200, "Access token",
                    "<script>window.parent.postMessage(" + ScriptJson(message) + ", " +
                        ScriptJson(origin) + ");</script>");
}

Json TokenError(const char* profile, const std::string& heading, const std::string& note,
                const std::string& message_id) {
  return {{"@context", kAuthContext}, {"type", "AuthAccessTokenError2"}, {"profile", profile},
          {"heading", English(heading)}, {"note", English(note)}, {"messageId", message_id}};
}

PictureReply Token(const AuthRequest& request, RequestAccess& access, const Settings& settings) {
  // Without messageId and origin no message can be addressed, so a plain HTML error is returned
  // instead of a posted one.
  if (request.message_id.empty() || request.origin.empty()) {
    return HtmlAnswer(400, "Bad request",
                      "<p>The token service needs the fields messageId and origin.</p>");
  }
  // The server's own origin is accepted without consulting the allowed list.
  if (request.origin != request.own_origin && !OriginAllowed(settings, request.origin)) {
    return PostMessagePage(
        TokenError("invalidOrigin", "This viewer may not show these documents",
                   "The page asking for access is not one this server gives access to.",
                   request.message_id),
        request.origin);
  }
  // first is the token text, second its lifetime in seconds, sent as expiresIn.
  const auto token = access.AccessToken();
  if (!token) {
    return PostMessagePage(TokenError("missingAspect", "No access to this document",
                                      AccessNote(settings), request.message_id),
                           request.origin);
  }
  return PostMessagePage({{"@context", kAuthContext},
                          {"type", "AuthAccessToken2"},
                          {"accessToken", token->first},
                          {"expiresIn", token->second},
                          {"messageId", request.message_id}},
                         request.origin);
}

PictureReply Logout(const RequestAccess& access) {
  PictureReply reply = HtmlAnswer(
      200, "Logged out",
      "<p>This browser's access to the documents of this server has ended. Open a document "
      "again from the document portal to see it.</p>");
  // Each cleared cookie becomes a header of its own, since Set-Cookie values are not joined.
  for (std::string& cookie : access.ClearCookies()) {
    reply.headers.emplace_back("Set-Cookie", std::move(cookie));
  }
  return reply;
}

}  // namespace

Json AuthServices(const std::string& base, const std::string& identifier) {
  const std::string auth = base + "/iiif/auth/";
  const Json token = {{"id", auth + "token"}, {"type", "AuthAccessTokenService2"}};
  const Json logout = {{"id", auth + "logout"},
                       {"type", "AuthLogoutService2"},
                       {"label", English("End this browser's access to the documents")}};
  const Json access = {{"type", "AuthAccessService2"},
                       {"profile", "external"},
                       {"label", English("Access comes from the document portal's link")},
                       {"errorHeading", English("No access to this document")},
                       {"errorNote", English("Open the document from the document portal.")},
                       {"service", Json::array({token, logout})}};
  // The probe id ends with the identifier, so ServeAuth finds it after "probe/".
  const Json probe = {{"id", auth + "probe/" + identifier},
                      {"type", "AuthProbeService2"},
                      {"service", Json::array({access})}};
  return Json::array({probe});
}

PictureReply ServeAuth(const AuthRequest& request, RequestAccess& access, const Settings& settings) {
  constexpr std::string_view kProbe = "probe/";
  // The identifier is the rest of the path after "probe/".
  if (request.path.starts_with(kProbe)) return Probe(request.path.substr(kProbe.size()), access, settings);
  if (request.path == "token") return Token(request, access, settings);
  if (request.path == "logout") return Logout(access);
  // Any other path gets a 404, and the failure's reason names the path asked.
  return FailureReply(404, "Not found.", "no access service at \"" + request.path + "\"");
}

}  // namespace lumo::converter
