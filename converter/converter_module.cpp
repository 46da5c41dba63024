/*
 * Serves the converter's web actions. The constructor registers one handler for each row of the
 * action table. Each handler reads its query fields, refuses methods other than GET and HEAD or a
 * malformed query, then builds a RequestAccess and calls its service through Guarded. Settings
 * come from one shared watch that is loaded once, looked at again on each request, and put back in
 * force (budgets, workers, grant secret) when it changes. Every handler logs a line when the reply
 * has a reason and sends the reply with any grant cookies the access made.
 */
#include "converter/converter_module.h"

#include <unistd.h>

#include <mutex>
#include <optional>

#include "converter/decode/decoder_failure.h"
#include "converter/pages/decode_memory.h"
#include "converter/pages/page_cache.h"
#include "converter/access/grant_secret.h"
#include "converter/access/request_access.h"
#include "converter/services/answer_cache.h"
#include "converter/services/auth_services.h"
#include "converter/services/cors.h"
#include "converter/services/image_service.h"
#include "converter/services/manifest.h"
#include "converter/services/pdf_service.h"
#include "converter/services/picture_service.h"
#include "converter/services/reply.h"
#include "converter/workers/worker_pool.h"
#include "frame/field_list.h"
#include "frame/request_origin.h"
#include "settings/settings_watch.h"
#include "util/text.h"

namespace lumo::converter {
namespace {

using Handler = void (TPixConvConverterModule::*)(TWebActionItem&, TWebRequest&, TWebResponse&,
                                                  bool&);

// One row of the action table: the action's name, the path pattern it matches, and the member
// function that answers it.
struct ActionRow {
  const char* name;
  const char* path_info;
  Handler handler;
};

// The action table in matching order; every method reaches the handlers, which answer
// 405 themselves for methods other than GET and HEAD.
constexpr ActionRow kActions[] = {
    {"getImage", "/getImage", &TPixConvConverterModule::ConverterModulegetImageAction},
    {"bare", "", &TPixConvConverterModule::ConverterModulegetImageAction},
    {"root", "/", &TPixConvConverterModule::ConverterModulegetImageAction},
    {"iiif", "/iiif/*", &TPixConvConverterModule::ConverterModuleiiifAction},
    {"pdf", "/pdf", &TPixConvConverterModule::ConverterModulepdfAction},
    {"pdfId", "/pdf/*", &TPixConvConverterModule::ConverterModulepdfAction},
    {"notFound", "*", &TPixConvConverterModule::ConverterModulenotFoundAction},
};

// The settings file in force, shared by every module instance.
SettingsWatch& TheSettings() {
  // A function-local static built on first use, so every module instance and every request share
  // one watch.
  static SettingsWatch watch("pixconv");
  return watch;
}

// Puts the budgets and the grant secret the settings name in force; the defaults for
// the budgets they do not.
void PutInForce(const Settings& settings) {
  // Each budget falls back to its default when the settings leave it unset.
  SetDecodedPagesBudget(settings.decoded_pages_bytes.value_or(kDefaultDecodedPagesBytes));
  SetDecodeMemoryBudget(settings.decode_memory_bytes.value_or(kDefaultDecodeMemoryBytes));
  SetTileCacheBudget(settings.tile_cache_bytes.value_or(kDefaultTileCacheBytes));
  // The workers get the same decode memory figure as the decoding memory budget set above.
  SetDecodeWorkers(WorkerSettings{settings.decode_workers.value_or(DefaultDecodeWorkers()),
                                  settings.decode_timeout_seconds,
                                  settings.decode_memory_bytes.value_or(kDefaultDecodeMemoryBytes),
                                  DecodeWorkerProgram()});
  ApplyGrantSecret(settings);
}

// The settings for one request, after a look at the file.
std::shared_ptr<const Settings> RequestSettings() {
  // Only when Refresh returns true are the budgets, workers and secret applied again. Current is
  // read afterwards, so this request sees what was just put in force.
  if (TheSettings().Refresh()) PutInForce(*TheSettings().Current());
  return TheSettings().Current();
}

std::unique_ptr<TDataModule> CreateConverterModule() {
  return std::make_unique<TPixConvConverterModule>();
}

// The answer of serve(), or of the decode worker it lost or could not get: a lost
// worker's request answers 500, every other request goes on.
template <typename Serve>
PictureReply Guarded(Serve serve) {
  // Only DecoderFailure is caught; any other exception passes on to the frame's error pages.
  try {
    return serve();
  } catch (const DecoderFailure& failure) {
    return DecodeFailureReply(failure.status(), failure.what());
  }
}

// One write, so that lines of requests running side by side do not mix.
void LogFailure(const std::string& line) {
  // The newline is joined to the text so the line normally goes out in one write. A partial write
  // goes on from where it stopped, and an error or a zero return ends it silently.
  std::string text = line + "\n";
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, data, left);
    if (n <= 0) break;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

// The server port; 0 (not 443: no code is examined, as on the list page) when it is not
// a number.
int PortOf(TWebRequest& request) {
  // ServerPort throws ConversionError when the port is not a number; that request is then handled
  // as not port 443.
  try {
    return request.ServerPort();
  } catch (const ConversionError&) {
    return 0;
  }
}

// What decides the request's access on port 443: its code or grant.
RequestAccess AccessOf(TWebRequest& request, const Settings& settings) {
  // The request's URL becomes the mount, which CookieAttributes uses as the grant cookies' Path
  // ("/" when it is empty).
  return RequestAccess(AccessContext{PortOf(request), request.GetFieldByName("HTTP_COOKIE"),
                                     request.GetFieldByName("HTTP_AUTHORIZATION"), request.URL(),
                                     settings.grant_lifetime});
}

void SendReply(const PictureReply& reply, TWebResponse& response) {
  response.SetStatusCode(reply.status);
  response.SetContentType(reply.content_type);
  for (const auto& [name, value] : reply.headers) response.AddCustomHeader(name, value);
  // A reply with an open file sends body_file_bytes from that file instead of body.
  if (reply.body_file) {
    response.SetContentFile(reply.body_file->get(), reply.body_file_bytes, reply.body_file);
  } else {
    response.SetContent(reply.body);
  }
}

// Whether the query holds the field name, with or without a value other than "0".
bool HasFlag(const FieldList& fields, std::string_view name) {
  // The first field of that name, matched without regard to case, decides. "inline" and "inline=1"
  // count as set, "inline=0" does not, and later repeats are ignored.
  for (size_t i = 0; i < fields.Count(); ++i) {
    const std::string& line = fields.Line(i);
    const size_t equals = line.find('=');
    if (EqualsIgnoreAsciiCase(line.substr(0, equals), name)) {
      return equals == std::string::npos || line.substr(equals + 1) != "0";
    }
  }
  return false;
}

// The answer, with the grant the request made, if any, and its outcome word (success:
// the word for a 200).
void SendReply(PictureReply reply, const RequestAccess& access, std::string_view success,
               TWebResponse& response) {
  // The grant cookies are added after the reply's own headers. SetCookies gives none when this
  // request made no grant.
  for (std::string& cookie : access.SetCookies()) {
    reply.headers.emplace_back("Set-Cookie", std::move(cookie));
  }
  response.SetOutcome(OutcomeOf(reply, success));
  SendReply(reply, response);
}

// The answer to a request that is neither GET nor HEAD (405) or whose query could not be
// decoded (400); none for any other.
std::optional<PictureReply> RefusedRequest(TWebRequest& request,
                                           const std::string& malformed_query) {
  // The method is checked first, so a POST with a malformed query answers 405, not 400.
  const TMethodType method = request.MethodType();
  if (method != TMethodType::mtGet && method != TMethodType::mtHead) {
    PictureReply reply = FailureReply(405, "Only GET and HEAD are allowed.",
                                      "method " + request.Method() + " is not allowed");
    reply.headers.emplace_back("Allow", "GET, HEAD");
    return reply;
  }
  if (!malformed_query.empty()) {
    // The decoder's message becomes the reason for the log line.
    return FailureReply(400, "The query is malformed.", "query: " + malformed_query);
  }
  return std::nullopt;
}

// What a 200 of the image service, the manifests or the access services is.
std::string_view ServiceOutcome(std::string_view path) {
  // The prefixes are tested before the info.json suffix. Any other path, even one that reached a
  // failure, gets the outcome word "tile".
  if (StartsWithIgnoreAsciiCase(path, "/iiif/manifest/")) return "manifest";
  if (StartsWithIgnoreAsciiCase(path, "/iiif/auth/probe/")) return "probe";
  if (StartsWithIgnoreAsciiCase(path, "/iiif/auth/token")) return "token";
  if (StartsWithIgnoreAsciiCase(path, "/iiif/auth/logout")) return "logout";
  if (path.ends_with("/info.json")) return "info";
  return "tile";
}

}  // namespace

// The class record through which the frame creates module instances, using CreateConverterModule.
const TWebModuleClass TPixConvConverterModule::Class = {"TPixConvConverterModule",
                                                        &CreateConverterModule};

void ResetConverterSettings() {
  // Loads the settings file again and puts it in force at once, whether or not it changed.
  TheSettings().Load(SettingsFilePath());
  PutInForce(*TheSettings().Current());
}

namespace {

// The settings file read once for the library, by whichever comes first.
void LoadSettingsOnce() {
  // call_once makes the first caller, the constructor or PrepareConverterToServe, load the
  // settings; any other caller waits until that is done.
  static std::once_flag loaded;
  std::call_once(loaded, ResetConverterSettings);
}

}  // namespace

void PrepareConverterToServe() {
  LoadSettingsOnce();
  // The first decode worker starts only after the settings are loaded, so it starts with the
  // worker settings PutInForce gave.
  StartFirstDecodeWorker();
}

TPixConvConverterModule::TPixConvConverterModule() {
  LoadSettingsOnce();
  // Every row is registered for any method. The lambda captures this and the member pointer, so
  // each action calls its handler on this instance.
  for (const ActionRow& row : kActions) {
    Handler handler = row.handler;
    AddAction(row.name, row.path_info, TMethodType::mtAny,
              [this, handler](TWebActionItem& sender, TWebRequest& request, TWebResponse& response,
                              bool& handled) { (this->*handler)(sender, request, response, handled); });
  }
}

void TPixConvConverterModule::ConverterModulegetImageAction(TWebActionItem&, TWebRequest& request,
                                                            TWebResponse& response, bool& handled) {
  // Every path through this handler answers, so handled is set at once.
  handled = true;
  PictureRequest picture;
  PictureReply reply;
  // A default RequestAccess is open and makes no grant, so a refused request's reply carries no
  // Set-Cookie.
  RequestAccess access;
  // The fields are read first, so that every failure line names the file.
  std::string malformed_query;
  try {
    const FieldList& fields = request.QueryFields();
    picture.filename = fields.Value("filename");
    picture.page = fields.Value("page");
    picture.width = fields.Value("width");
    picture.security = fields.Value("Security");
    // Only the exact value "1" asks for the original.
    picture.original = fields.Value("original") == "1";
  } catch (const UrlDecodeError& e) {
    // The decode failure is kept and answered as 400, but only after the method check.
    malformed_query = e.what();
  }
  if (std::optional<PictureReply> refused = RefusedRequest(request, malformed_query)) {
    reply = std::move(*refused);
  } else {
    // The settings and access are read only after the refusal checks, so a refused request never
    // looks at the settings file.
    const std::shared_ptr<const Settings> settings = RequestSettings();
    access = AccessOf(request, *settings);
    picture.port = PortOf(request);
    picture.if_none_match = request.GetFieldByName("HTTP_IF_NONE_MATCH");
    picture.if_modified_since = request.GetFieldByName("HTTP_IF_MODIFIED_SINCE");
    // A lost decode worker becomes a 500 reply here instead of an exception.
    reply = Guarded([&] { return ServePicture(picture, access, *settings); });
  }
  // Only replies with a reason are logged, and the line names the requested file and page.
  if (!reply.reason.empty()) {
    LogFailure(FailureLogLine(reply.status, picture.filename, picture.page, reply.reason));
  }
  // For a 200 the outcome word is "original" or "picture", as the query asked.
  SendReply(std::move(reply), access, picture.original ? "original" : "picture", response);
}

void TPixConvConverterModule::ConverterModuleiiifAction(TWebActionItem&, TWebRequest& request,
                                                        TWebResponse& response, bool& handled) {
  handled = true;
  constexpr std::string_view kImages = "/iiif/3/", kManifests = "/iiif/manifest/",
                             kAuth = "/iiif/auth/";
  const std::string path = request.PathInfo();
  std::string filename, page, security, message_id, message_origin, malformed_query;
  try {
    const FieldList& fields = request.QueryFields();
    filename = fields.Value("filename");
    page = fields.Value("page");
    security = fields.Value("Security");
    message_id = fields.Value("messageId");
    message_origin = fields.Value("origin");
  } catch (const UrlDecodeError& e) {
    malformed_query = e.what();
  }
  // Settings and access are read before any method check here: an OPTIONS preflight needs the CORS
  // settings, and every reply gets CORS headers.
  const std::shared_ptr<const Settings> settings = RequestSettings();
  const std::string origin = request.GetFieldByName("HTTP_ORIGIN");
  RequestAccess access = AccessOf(request, *settings);
  PictureReply reply;
  const TMethodType method = request.MethodType();
  // OPTIONS is matched by its name and answered before RefusedRequest, which would refuse it with
  // 405.
  if (EqualsIgnoreAsciiCase(request.Method(), "OPTIONS")) {
    reply = OptionsReply(*settings, origin, request.GetFieldByName("HTTP_ACCESS_CONTROL_REQUEST_HEADERS"));
  } else if (std::optional<PictureReply> refused = RefusedRequest(request, malformed_query)) {
    reply = std::move(*refused);
  } else if (path.size() > kImages.size() && EqualsIgnoreAsciiCase(path.substr(0, kImages.size()), kImages)) {
    // The service's base is the request's origin joined to its URL, and its identifier part is the
    // path after "/iiif/3/".
    ServiceRequest service{RequestOrigin(request) + request.URL(), path.substr(kImages.size()),
                           PortOf(request), request.GetFieldByName("HTTP_ACCEPT"),
                           request.GetFieldByName("HTTP_IF_NONE_MATCH"),
                           request.GetFieldByName("HTTP_IF_MODIFIED_SINCE"), filename, page,
                           security, method == TMethodType::mtHead,
                           request.GetFieldByName("HTTP_ACCEPT_ENCODING")};
    reply = Guarded([&] { return ServeImageService(service, access, *settings); });
  } else if (path.size() >= kManifests.size() &&
             EqualsIgnoreAsciiCase(path.substr(0, kManifests.size()), kManifests)) {
    ManifestRequest manifest{RequestOrigin(request) + request.URL(),
                             path.substr(kManifests.size()),
                             security,
                             request.GetFieldByName("HTTP_ACCEPT"),
                             request.GetFieldByName("HTTP_ACCEPT_ENCODING"),
                             request.GetFieldByName("HTTP_IF_NONE_MATCH"),
                             request.GetFieldByName("HTTP_IF_MODIFIED_SINCE")};
    reply = Guarded([&] { return ServeManifest(manifest, access, *settings); });
  } else if (path.size() > kAuth.size() && EqualsIgnoreAsciiCase(path.substr(0, kAuth.size()), kAuth)) {
    // The auth services receive the path after "/iiif/auth/", the request's origin, and the
    // messageId and origin query fields.
    reply = ServeAuth(AuthRequest{path.substr(kAuth.size()), RequestOrigin(request), message_id,
                                  message_origin},
                      access, *settings);
  } else {
    // Any other path under "/iiif/" answers 404 and names the path in the log.
    reply = FailureReply(404, "Not found.", "no image service at \"" + path + "\"");
  }
  // The JSON documents (and the addresses that lead to them) answer failures as JSON,
  // whatever refused them.
  const bool json = (path.size() >= kManifests.size() &&
                     EqualsIgnoreAsciiCase(path.substr(0, kManifests.size()), kManifests)) ||
                    (path.size() > kImages.size() &&
                     EqualsIgnoreAsciiCase(path.substr(0, kImages.size()), kImages) &&
                     (path.ends_with("/info.json") ||
                      path.find('/', kImages.size()) == std::string::npos)) ||
                    StartsWithIgnoreAsciiCase(path, "/iiif/auth/probe/");
  // JSON is decided by the path alone: any manifest path, a bare id or info.json under /iiif/3/,
  // or a probe. /iiif/3/abc counts, /iiif/3/abc/full/max/0/default.jpg does not, so a 405 or 400
  // on a JSON address is also JSON.
  if (json) reply = JsonFailure(std::move(reply));
  // Every reply except a 204 gets the CORS headers for the request's Origin.
  if (reply.status != 204) AddCorsHeaders(reply, *settings, origin);
  // Here the failure line names the path where the other handlers name a file.
  if (!reply.reason.empty()) LogFailure(FailureLogLine(reply.status, path, page, reply.reason));
  SendReply(std::move(reply), access, ServiceOutcome(path), response);
}

void TPixConvConverterModule::ConverterModulepdfAction(TWebActionItem&, TWebRequest& request,
                                                       TWebResponse& response, bool& handled) {
  handled = true;
  constexpr std::string_view kPdf = "/pdf/";
  const std::string path = request.PathInfo();
  PdfRequest pdf;
  // For "/pdf" the id stays empty; for "/pdf/ID" it is what follows the prefix, and a bare "/pdf/"
  // also gives an empty id.
  if (path.size() >= kPdf.size()) pdf.id = path.substr(kPdf.size());
  std::string malformed_query;
  try {
    const FieldList& fields = request.QueryFields();
    pdf.filename = fields.Value("filename");
    pdf.page = fields.Value("page");
    pdf.security = fields.Value("Security");
    // "inline" counts when present without a value or with any value other than "0".
    pdf.inline_view = HasFlag(fields, "inline");
  } catch (const UrlDecodeError& e) {
    malformed_query = e.what();
  }
  const std::shared_ptr<const Settings> settings = RequestSettings();
  // Access is built before the method check, but a refused request never calls Check, so it makes
  // no grant cookie.
  RequestAccess access = AccessOf(request, *settings);
  PictureReply reply;
  if (std::optional<PictureReply> refused = RefusedRequest(request, malformed_query)) {
    reply = std::move(*refused);
  } else {
    pdf.if_none_match = request.GetFieldByName("HTTP_IF_NONE_MATCH");
    pdf.if_modified_since = request.GetFieldByName("HTTP_IF_MODIFIED_SINCE");
    reply = Guarded([&] { return ServePdf(pdf, access, *settings); });
  }
  if (!reply.reason.empty()) {
    // The log names the id when there is one, and the filename otherwise.
    LogFailure(FailureLogLine(reply.status, pdf.id.empty() ? pdf.filename : pdf.id, pdf.page, reply.reason));
  }
  SendReply(std::move(reply), access, "pdf", response);
}

void TPixConvConverterModule::ConverterModulenotFoundAction(TWebActionItem&, TWebRequest& request,
                                                            TWebResponse& response, bool& handled) {
  handled = true;
  // The public message points to "/getImage", and the reason names the path that matched no
  // action.
  PictureReply reply = FailureReply(404, "Not found: the converter answers \"/getImage\".",
                                    "no action for the path \"" + request.PathInfo() + "\"");
  // No file or page applies, so both log fields are empty.
  LogFailure(FailureLogLine(reply.status, "", "", reply.reason));
  // The outcome word is empty, as this action never answers 200.
  response.SetOutcome(OutcomeOf(reply, ""));
  // The plain SendReply is used because no access was built and no grant cookie can apply.
  SendReply(reply, response);
}

}  // namespace lumo::converter
