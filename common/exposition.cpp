/*
 * Appends a family's two header lines, escapes label values byte by byte, and writes doubles with
 * to_chars, whose default form is the shortest text that reads back as the same double.
 */
#include "common/exposition.h"

#include <charconv>

namespace lumo {

void FamilyHeader(std::string& out, std::string_view name, std::string_view type,
                  std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

std::string LabelValue(std::string_view value) {
  std::string escaped;
  for (char c : value) {
    if (c == '\\' || c == '"') escaped += '\\';
    // A backslash or a quote gets a backslash before it, a line feed becomes the two characters
    // \n, and every other byte, CR included, passes unchanged.
    escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return escaped;
}

std::string Number(double value) {
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  // Any error from to_chars gives "NaN" in place of a number.
  return error == std::errc() ? std::string(text, end) : "NaN";
}

}  // namespace lumo
