// The texts of a list page that the activity log shows: the URL array with the answer's
// codes and the drop-down when the template is read, then the URL array, the entry count
// and the drop-down the page was filled with. The texts are held HTML-escaped, so that a
// kept page logs its answers without escaping them anew. Safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "viewer/image_listing.h"

namespace lumo::viewer {

struct ListingLogTexts {
  std::string url_array;  // escaped, with a NUL in each code's place
  std::string drop_down;  // escaped
  int entry_count = 0;
};

// The listing's texts for the log.
ListingLogTexts LogTextsOf(const ImageListing& listing);

// The URL array with the answer's codes, escaped as the log shows it; empty while logging
// is off.
std::string LoggedUrlArray(const ListingLogTexts& texts, const std::vector<std::string>& codes);

// "URLArrayText was" and "DropDownText was": the lines before the template is read.
void LogListing(const ListingLogTexts& texts, std::string_view logged_url_array);

// "URLArrayText was", "URLCount was" and "DropDown was": the lines once it was read.
void LogFilledPage(const ListingLogTexts& texts, std::string_view logged_url_array);

}  // namespace lumo::viewer
