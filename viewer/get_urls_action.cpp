// "/ShowImage": the image list page. Reads the query, checks the code on the secure
// port, lists the stored files whose names begin with the id and fills the template;
// when nothing is stored, redirects to an alternate installation or the no-image picture.
#include "platform/confine.h"
#include "platform/dir_enum.h"
#include "security/codes.h"
#include "util/text.h"
#include "viewer/escape_url.h"
#include "viewer/image_listing.h"
#include "viewer/module_state.h"
#include "viewer/page_template.h"
#include "viewer/pixconvform.h"
#include "viewer/url_stem.h"

namespace lumo {
namespace {

constexpr char kNoIdPage[] = "<p><B>QUERY ERROR:<B> No Image Id Specified</p>";
constexpr char kInvalidIdPage[] = "<p><B>QUERY ERROR:<B> Invalid Image Id</p>";
constexpr char kInvalidSourcePage[] = "<p><B>QUERY ERROR:<B> Invalid Image Source</p>";
constexpr char kSecurityErrorPage[] =
    "<p><B>SECURITY ERROR:<B> Your request was not processed due to any of the following:</p>"
    "<p> The query was not sent from within a logged on session. </p>"
    "<p> A valid session has timed out. </p>"
    "<p> You used a Secure (SSL) link instead of the intranet link.</p>"
    "<p><br> Securty code passed in was ";

// With "sourceroots" configured, a source that the request names itself must list a
// folder inside the roots: the folder part of source + storage path, resolved.
bool IsConfinedSource(const std::string& source_and_path, const ModuleSettings& settings) {
  if (!settings.source_roots) return true;
  size_t slash = source_and_path.find_last_of("/\\");
  std::string folder = slash == std::string::npos ? "." : source_and_path.substr(0, slash + 1);
  std::string resolved = ResolveFolder(folder);
  return !resolved.empty() && IsInsideAnyRoot(resolved, ResolveRoots(*settings.source_roots));
}

// Each query line whose first three characters are "alt", letter case aside, followed by "&".
std::string AlternatesText(const FieldList& query) {
  std::string alternates;
  for (size_t i = 0; i < query.Count(); ++i) {
    const std::string& line = query.Line(i);
    if (line.size() >= 3 && LowerAscii(line.substr(0, 3)) == "alt") alternates += line + "&";
  }
  return alternates;
}

struct ListRequest {
  std::string stem, id, code, source, pattern, alternates, template_path;
};

void SendNotFound(const ListRequest& r, const ModuleSettings& settings, TWebResponse& response) {
  const std::string first_alternate = TextBetween(r.alternates, "=", "&");
  if (first_alternate.empty()) {
    AddLogLine("Sent Redirect to NoImage");
    response.SendRedirect(settings.no_image_path);
    return;
  }
  const std::string query = r.source + "&ptn=" + r.pattern + "&id=" + r.id + "&Security=" +
                            r.code + "&" + TextAfter(r.alternates, "&");
  const std::string target = first_alternate + "lumoweb.dll/ShowImage?src=" + EscapeUrlText(query);
  response.SendRedirect(target);
  AddLogLine("Sent Redirect to:" + target);
}

void SendListPage(const ListRequest& r, DirectoryEnumeration& files, const ModuleSettings& settings,
                  TWebResponse& response) {
  ImageListing listing(r.stem, r.source, r.pattern);
  do {
    listing.Add(files.entry());
  } while (files.Next());
  AddLogLine("URLArrayText was ", listing.UrlArrayText());
  AddLogLine("DropDownText was ", listing.DropDownText());
  files.Close();
  try {
    std::string text = ReadPageTemplate(r.template_path, settings.module_directory + "_templates");
    std::string page = FillTemplate(text, listing.UrlArrayText(), listing.DropDownText(),
                                    listing.EntryCount());
    // The template text is joined already; so is the page when the inserted texts are
    // (a file name may hold a line break).
    if (!IsJoinedWithCrLf(listing.UrlArrayText()) || !IsJoinedWithCrLf(listing.DropDownText())) {
      page = JoinLinesWithCrLf(page);
    }
    response.SetContent(std::move(page));
  } catch (const std::exception& e) {
    response.SetContent("<b>Template Error:</b> Loading <i>" + HtmlEscape(r.template_path) +
                        "</i> produced <br><i><b>" + HtmlEscape(e.what()) + "</b></i></p>");
  }
}

}  // namespace

void TPixConvModule::PixConvModulegetURLSAction(TWebActionItem&, TWebRequest& request,
                                                TWebResponse& response, bool&) {
  ListRequest r;
  r.stem = BuildUrlStem(request);
  AddLogLine("URLStem was " + r.stem);
  const FieldList& query = request.QueryFields();
  r.id = query.Value("id");
  if (r.id.empty()) return response.SetContent(kNoIdPage);
  if (!IsSafeImageId(r.id)) return response.SetContent(kInvalidIdPage);
  r.code = query.Value("Security");
  if (request.ServerPort() == 443 && !ValidateSecurityCode(r.code, r.id)) {
    return response.SetContent(kSecurityErrorPage + HtmlEscape(r.code) + "</p>");
  }

  const ModuleSettings settings = CurrentModuleSettings();
  r.source = query.Value("src");
  const bool own_source = !r.source.empty();
  if (r.source.empty()) r.source = settings.image_source;
  AddLogLine("Image Source was " + r.source);
  r.pattern = query.Value("ptn");
  if (r.pattern.empty()) r.pattern = settings.image_pattern;
  const std::string storage_path = BuildStoragePath(r.id, r.pattern);
  if (HasParentSegment(r.source) ||
      (own_source && !HasParentSegment(storage_path) &&
       !IsConfinedSource(r.source + storage_path, settings))) {
    return response.SetContent(kInvalidSourcePage);
  }
  AddLogLine("Image Pattern was " + r.pattern);
  r.alternates = AlternatesText(query);
  AddLogLine("Alternates was " + r.alternates);
  AddLogLine("Image ID was " + r.id);
  r.template_path = query.Value("tmpl");
  if (r.template_path.empty()) r.template_path = settings.default_template_path;
  AddLogLine("Template was " + r.template_path);

  if (HasParentSegment(storage_path)) return response.SetContent(kInvalidIdPage);
  const std::string mask = r.source + storage_path + "*.*";
  AddLogLine("Searching for " + mask);
  DirectoryEnumeration files;
  if (!files.First(mask)) return SendNotFound(r, settings, response);
  SendListPage(r, files, settings, response);
}

}  // namespace lumo
