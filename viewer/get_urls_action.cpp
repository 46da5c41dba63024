// "/ShowImage": the image list page. Reads the query, checks the code on the secure
// port, lists the stored files whose names begin with the id and fills the template;
// when nothing is stored, redirects to an alternate installation or the no-image picture.
#include <algorithm>
#include <memory>

#include "imagelib/image_info_cache.h"
#include "platform/confine.h"
#include "platform/dir_enum.h"
#include "platform/file_stamp.h"
#include "security/codes.h"
#include "util/text.h"
#include "viewer/alternate_host.h"
#include "viewer/escape_url.h"
#include "viewer/image_listing.h"
#include "viewer/kept_pages.h"
#include "viewer/listing_log.h"
#include "viewer/module_state.h"
#include "viewer/page_skeleton.h"
#include "viewer/page_template.h"
#include "viewer/pixconvform.h"
#include "viewer/url_stem.h"

namespace lumo::viewer {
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

// One of the error pages, answered with status 200 as the list page's are; the outcome
// word tells the server's log and counters which.
void Refuse(TWebResponse& response, const char* outcome, std::string page) {
  response.SetOutcome(outcome);
  response.SetContent(std::move(page));
}

// With "sourceroots" configured, a source that the request names itself must list a
// folder inside the roots: the folder part of source + storage path, resolved.
bool IsConfinedSource(const std::string& source_and_path, const ModuleSettings& settings) {
  if (!settings.source_roots) return true;
  size_t slash = source_and_path.find_last_of("/\\");
  std::string folder = slash == std::string::npos ? "." : source_and_path.substr(0, slash + 1);
  std::string resolved = ResolveFolder(folder);
  return !resolved.empty() && IsInsideAnyRoot(resolved, ResolveRoots(*settings.source_roots));
}

// Each query line whose first three characters are "alt", letter case aside, followed by
// "&"; with "alternates" set, a line whose address names another host is left out.
std::string AlternatesText(const FieldList& query, const ModuleSettings& settings) {
  std::string alternates;
  for (size_t i = 0; i < query.Count(); ++i) {
    const std::string& line = query.Line(i);
    if (line.size() < 3 || LowerAscii(line.substr(0, 3)) != "alt") continue;
    if (settings.alternate_hosts &&
        !IsAllowedAlternate(TextAfter(line, "="), *settings.alternate_hosts)) {
      continue;
    }
    alternates += line + "&";
  }
  return alternates;
}

struct ListRequest {
  std::string stem, id, code, source, pattern, alternates, template_path;
  std::string folder;  // where the id's files are listed, ending in a separator
};

// Where no folder of the storage folder's exact name exists, the first one whose name
// differs only in ASCII letter case, as a file system that ignores letter case finds it:
// its path as the id's files are listed in it (source, name, "\"). Looked for only when
// the storage folder is a whole folder of the source, and, for a source the request
// names itself, taken only inside "sourceroots". Empty when there is none.
std::string FolderInAnotherCase(const ListRequest& r, std::string_view storage_folder,
                                bool own_source, const ModuleSettings& settings) {
  const bool whole_folder = r.source.empty() || r.source.ends_with('\\') || r.source.ends_with('/');
  if (storage_folder.empty() || !whole_folder) return {};
  const std::string found = FolderNameOnDisk(r.source, storage_folder);
  if (found == storage_folder) return {};
  std::string folder = r.source + found + "\\";
  return own_source && !IsConfinedSource(folder, settings) ? std::string() : folder;
}

void SendNotFound(const ListRequest& r, const ModuleSettings& settings, TWebResponse& response) {
  const std::string first_alternate = TextBetween(r.alternates, "=", "&");
  if (first_alternate.empty()) {
    AddLogLine("Sent Redirect to NoImage");
    response.SetOutcome("no-match");
    response.SendRedirect(settings.no_image_path);
    return;
  }
  const std::string query = r.source + "&ptn=" + r.pattern + "&id=" + r.id + "&Security=" +
                            r.code + "&" + TextAfter(r.alternates, "&");
  const std::string target = first_alternate + "lumoweb.dll/ShowImage?src=" + EscapeUrlText(query);
  response.SetOutcome("alternate");
  response.SendRedirect(target);
  AddLogLine("Sent Redirect to:" + target);
}

void SendTemplateError(const ListRequest& r, const std::exception& e, TWebResponse& response) {
  response.SetOutcome("template-error");
  response.SetContent("<b>Template Error:</b> Loading <i>" + HtmlEscape(r.template_path) +
                      "</i> produced <br><i><b>" + HtmlEscape(e.what()) + "</b></i></p>");
}

// A page can be kept while nothing it shows or logs may change under an unchanged key:
// the image facts must come from the entries that were stamped, which holds unless a name
// holds "\" (the path of its facts takes it as a separator and names another file); and
// the facts cache must trust those stamps.
bool MayKeepPage(const std::vector<DirEntry>& entries) {
  if (KeptPagesBudget() == 0 || ImageInfoCacheBudget() == 0) return false;
  return std::none_of(entries.begin(), entries.end(), [](const DirEntry& entry) {
    return entry.name.find('\\') != std::string::npos;
  });
}

// Answers with the kept page and fresh codes when its template is the one read now, or
// with the template's error, logging as a page built anew does; false (nothing logged)
// when the template changed.
bool SendKeptPage(const ListRequest& r, const KeptPage& kept, const std::string& folder,
                  TDateTime now, TWebResponse& response) {
  const std::vector<std::string> codes = MakeLinkCodes(kept.skeleton.code_names, now);
  KeptFileText text;
  try {
    text = ReadPageTemplate(r.template_path, folder);
  } catch (const std::exception& e) {
    LogListing(kept.log_texts, LoggedUrlArray(kept.log_texts, codes));
    SendTemplateError(r, e, response);
    return true;
  }
  if (text.text != kept.template_text) return false;
  const std::string url_array = LoggedUrlArray(kept.log_texts, codes);
  LogListing(kept.log_texts, url_array);
  LogFilledPage(kept.log_texts, url_array);
  response.SetOutcome("list");
  response.SetContent(InsertCodes(kept.skeleton.text, codes));
  return true;
}

// The page from a kept skeleton when one matches the listing and the template; otherwise
// the skeleton is built, and kept when it may be. The listing's texts are logged, with
// the codes of the answer.
void SendListPage(const ListRequest& r, const std::vector<DirEntry>& entries,
                  std::int64_t read_start, const ModuleSettings& settings, TWebResponse& response) {
  const std::string folder = settings.module_directory + "_templates";
  const TDateTime now = Now();
  std::string key;
  if (MayKeepPage(entries)) {
    key = KeptPageKey({r.stem, r.folder, r.template_path, folder, entries});
    const std::shared_ptr<const KeptPage> kept = FindKeptPage(key);
    if (kept && SendKeptPage(r, *kept, folder, now, response)) return;
  }

  ImageListing listing(r.stem, r.folder);
  for (const DirEntry& entry : entries) listing.Add(entry);
  const std::vector<std::string> codes = MakeLinkCodes(listing.CodeNames(), now);
  auto page = std::make_shared<KeptPage>();
  // The log texts take an escaping pass: made for a page that may be kept or logs now.
  if (!key.empty() || LoggingEnabled()) page->log_texts = LogTextsOf(listing);
  const std::string url_array = LoggedUrlArray(page->log_texts, codes);
  LogListing(page->log_texts, url_array);
  try {
    KeptFileText text = ReadPageTemplate(r.template_path, folder);
    LogFilledPage(page->log_texts, url_array);
    page->skeleton = BuildPageSkeleton(*text.text, listing.UrlArrayText(), listing.CodeNames(),
                                       listing.DropDownText(), listing.EntryCount());
    if (!text.kept || !listing.AllFactsRead()) key.clear();
    page->template_text = std::move(text.text);
  } catch (const std::exception& e) {
    return SendTemplateError(r, e, response);
  }
  response.SetOutcome("list");
  response.SetContent(InsertCodes(page->skeleton.text, codes));
  if (!key.empty()) KeepPage(std::move(key), std::move(page), entries, read_start);
}

}  // namespace

void TPixConvModule::PixConvModulegetURLSAction(TWebActionItem&, TWebRequest& request,
                                                TWebResponse& response, bool&) {
  ListRequest r;
  r.stem = BuildUrlStem(request);
  AddLogLine("URLStem was ", r.stem);
  const FieldList& query = request.QueryFields();
  r.id = query.Value("id");
  if (r.id.empty()) return Refuse(response, "no-id", kNoIdPage);
  if (!IsSafeImageId(r.id)) return Refuse(response, "invalid-id", kInvalidIdPage);
  r.code = query.Value("Security");
  if (request.ServerPort() == 443 && !ValidateSecurityCode(r.code, r.id)) {
    return Refuse(response, "security-error", kSecurityErrorPage + HtmlEscape(r.code) + "</p>");
  }

  const ModuleSettings settings = CurrentModuleSettings();
  r.source = query.Value("src");
  const bool own_source = !r.source.empty();
  if (r.source.empty()) r.source = settings.image_source;
  AddLogLine("Image Source was ", r.source);
  r.pattern = query.Value("ptn");
  if (r.pattern.empty()) r.pattern = settings.image_pattern;
  const std::string storage_path = BuildStoragePath(r.id, r.pattern);
  if (HasParentSegment(r.source) ||
      (own_source && !HasParentSegment(storage_path) &&
       !IsConfinedSource(r.source + storage_path, settings))) {
    return Refuse(response, "invalid-source", kInvalidSourcePage);
  }
  AddLogLine("Image Pattern was ", r.pattern);
  r.alternates = AlternatesText(query, settings);
  AddLogLine("Alternates was ", r.alternates);
  AddLogLine("Image ID was ", r.id);
  r.template_path = query.Value("tmpl");
  if (r.template_path.empty()) r.template_path = settings.default_template_path;
  AddLogLine("Template was ", r.template_path);

  if (HasParentSegment(storage_path)) return Refuse(response, "invalid-id", kInvalidIdPage);
  const std::string_view storage_folder(storage_path.data(), storage_path.size() - r.id.size() - 1);
  r.folder = r.source + std::string(storage_folder) + "\\";
  const std::int64_t read_start = WallClockNs();
  std::vector<DirEntry> entries = FindMatchingEntries(r.folder + r.id + "*.*");
  if (entries.empty()) {
    std::string other = FolderInAnotherCase(r, storage_folder, own_source, settings);
    if (!other.empty()) {
      r.folder = std::move(other);
      entries = FindMatchingEntries(r.folder + r.id + "*.*");
    }
  }
  AddLogLine("Searching for ", r.folder + r.id + "*.*");
  if (entries.empty()) return SendNotFound(r, settings, response);
  SendListPage(r, entries, read_start, settings, response);
}

}  // namespace lumo::viewer
