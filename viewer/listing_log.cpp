/*
 * Writes the list page's lines to the activity log. LogTextsOf escapes the listing's URL array and
 * drop-down once. LoggedUrlArray puts the answer's codes, escaped, into that array. LogListing and
 * LogFilledPage pass the stored texts to AddEscapedLogLine, which takes them as they are.
 */
#include "viewer/listing_log.h"

#include "util/text.h"
#include "viewer/module_state.h"
#include "viewer/page_skeleton.h"

namespace lumo::viewer {

ListingLogTexts LogTextsOf(const ImageListing& listing) {
  // Escaping keeps each NUL where it is, so the codes go into the escaped text.
  return {HtmlEscape(listing.UrlArrayText()), HtmlEscape(listing.DropDownText()),
          listing.EntryCount()};
}

std::string LoggedUrlArray(const ListingLogTexts& texts, const std::vector<std::string>& codes) {
  // While logging is off, this skips copying a URL array of many kilobytes that no line would
  // take.
  if (!LoggingEnabled()) return {};
  return InsertCodes(texts.url_array, codes, CodeForm::kHtmlEscaped);
}

void LogListing(const ListingLogTexts& texts, std::string_view logged_url_array) {
  AddEscapedLogLine("URLArrayText was ", logged_url_array);
  AddEscapedLogLine("DropDownText was ", texts.drop_down);
}

void LogFilledPage(const ListingLogTexts& texts, std::string_view logged_url_array) {
  AddEscapedLogLine("URLArrayText was ", logged_url_array);
  AddLogLine("URLCount was ", std::to_string(texts.entry_count));
  AddEscapedLogLine("DropDown was ", texts.drop_down);
}

}  // namespace lumo::viewer
