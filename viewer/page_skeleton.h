// A list page without its security codes: the filled template with a NUL in each code's
// place (a page holds no other NUL: the template's text ends at its first NUL, and the
// inserted texts hold none), and the file names the codes are for, in the order of the
// URL array. The template may hold the URL array more than once, so the NULs take the
// names in that order over and over. Codes are made for every answer; a skeleton holds
// for as long as its template and listing do. Safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/datetime.h"

namespace lumo::viewer {

struct PageSkeleton {
  std::string text;
  std::vector<std::string> code_names;
};

// The template (as ReadPageTemplate gives it) filled with a listing's texts, its URL
// array text holding a NUL in each code's place (viewer/image_listing.h), and joined
// into CR LF lines when those texts are not. A security code makes no difference to
// the filling: none holds a marker's "#", a line break or a NUL, and a link's code
// stands between "=" and a quotation mark, neither of which a marker holds.
PageSkeleton BuildPageSkeleton(std::string_view template_text, std::string_view url_array_text,
                               std::vector<std::string> code_names, std::string_view drop_down_text,
                               int entry_count);

// A fresh security code for each name, stamped with moment, escaped for a link.
std::vector<std::string> MakeLinkCodes(const std::vector<std::string>& names, TDateTime moment);

// How InsertCodes writes a code: as it is, or HTML-escaped (util/text.h), as into a
// text that is escaped already.
enum class CodeForm { kAsIs, kHtmlEscaped };

// The text with its k-th NUL replaced by codes[k % codes.size()] in the given form; the
// text as it is when codes is empty.
std::string InsertCodes(std::string_view text, const std::vector<std::string>& codes,
                        CodeForm form = CodeForm::kAsIs);

}  // namespace lumo::viewer
