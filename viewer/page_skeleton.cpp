/*
 * Builds the list page without its codes and fills the codes in for each answer. BuildPageSkeleton
 * fills the template and turns every line break into CR LF only when an inserted text lacks them.
 * MakeLinkCodes makes one link-escaped code per name. InsertCodes replaces each NUL in turn with a
 * code.
 */
#include "viewer/page_skeleton.h"

#include <cstring>

#include "security/codes.h"
#include "util/text.h"
#include "viewer/escape_url.h"
#include "viewer/page_template.h"

namespace lumo::viewer {

PageSkeleton BuildPageSkeleton(std::string_view template_text, std::string_view url_array_text,
                               std::vector<std::string> code_names, std::string_view drop_down_text,
                               int entry_count) {
  PageSkeleton skeleton;
  skeleton.text = FillTemplate(template_text, url_array_text, drop_down_text, entry_count);
  // The template's text is joined already; so is the page when the inserted texts are
  // (a file name may hold a line break).
  if (!HasCrLfLineBreaks(url_array_text) || !HasCrLfLineBreaks(drop_down_text)) {
    skeleton.text = JoinLineBreaksWithCrLf(skeleton.text);
  }
  skeleton.code_names = std::move(code_names);
  return skeleton;
}

std::vector<std::string> MakeLinkCodes(const std::vector<std::string>& names, TDateTime moment) {
  std::vector<std::string> codes;
  codes.reserve(names.size());
  const SecurityCodeMaker maker(moment);
  std::string code;
  for (size_t i = 0; i < names.size(); ++i) {
    // The pages of one file follow each other: their codes differ only in the fillers.
    code = i > 0 && names[i] == names[i - 1] ? maker.MakeAgain(std::move(code), names[i])
                                             : maker.Make(names[i]);
    // Only the copy pushed here is escaped, so code keeps its raw form for MakeAgain on the next
    // name.
    codes.push_back(EscapeUrlText(code));
  }
  return codes;
}

std::string InsertCodes(std::string_view text, const std::vector<std::string>& codes,
                        CodeForm form) {
  if (codes.empty()) return std::string(text);
  std::string out;
  // This is an estimate: each NUL is taken to get a code the size of the first plus 8 bytes. For
  // example, 100 NULs with 30-byte codes reserve the text's size plus 3800.
  out.reserve(text.size() + codes.size() * (codes.front().size() + 8));
  size_t done = 0, k = 0;
  for (const char* nul; (nul = static_cast<const char*>(
                             std::memchr(text.data() + done, '\0', text.size() - done)));) {
    const size_t at = static_cast<size_t>(nul - text.data());
    out.append(text.substr(done, at - done));
    // k passes codes.size() when the template repeats the URL array. With 3 codes, the fourth NUL
    // (k = 3) takes codes[0] again.
    const std::string& code = codes[k++ % codes.size()];
    if (form == CodeForm::kHtmlEscaped) {
      AppendHtmlEscaped(out, code);
    } else {
      out += code;
    }
    done = at + 1;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace lumo::viewer
