// The page template of the image list page: where a request's template may lie, how
// it is read (through the template cache of platform/template_file_cache.h), and how
// its markers are filled. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/template_file_cache.h"

namespace lumo::viewer {

// The template's text with every line ending in CR LF. template_path is the request's
// "tmpl" value or the default path; it names a file inside templates_folder (a relative
// path is taken relative to it). Throws Exception "Template is outside the template
// folder" for anything that resolves (symbolic links and ".." followed) outside it,
// without opening it, and the "Cannot open file" error of the file layer (naming
// template_path) when it cannot be read. The folder check runs on every call. The text
// comes as the template cache hands it out.
KeptFileText ReadPageTemplate(const std::string& template_path, const std::string& templates_folder);

// The template with "<#urlarray>", then "<#dropdown>", then "<#urlcount>" replaced,
// letter case aside, by the URL array text, the drop-down text and the entry count.
std::string FillTemplate(std::string_view template_text, std::string_view url_array_text,
                         std::string_view drop_down_text, int entry_count);

// The text's lines, each followed by CR LF: line breaks of any form become CR LF and
// a NUL ends the text.
std::string JoinLinesWithCrLf(std::string_view text);

// The same with a NUL taken as any other character.
std::string JoinLineBreaksWithCrLf(std::string_view text);

// Whether JoinLineBreaksWithCrLf leaves the text as it is: every CR followed by LF,
// every LF preceded by CR, and a final CR LF (or no text at all).
bool HasCrLfLineBreaks(std::string_view text);

// Whether the text already is what JoinLinesWithCrLf makes of it: no NUL and
// HasCrLfLineBreaks. Replacing markers (which hold no CR, LF or NUL) by such texts in
// such a text gives such a text again.
bool IsJoinedWithCrLf(std::string_view text);

}  // namespace lumo::viewer
