#include "host/extension_metrics.h"

#include <array>

namespace lumo::host {
namespace {

using Names = std::set<std::string, std::less<>>;

constexpr std::string_view kHelp = "# HELP ";
constexpr std::string_view kType = "# TYPE ";

// The metric name a HELP or TYPE line or a sample begins with.
std::string_view NameAt(std::string_view line) {
  return line.substr(0, line.find_first_of("{ "));
}

// A sample of the family: its own name, or a histogram's or summary's parts.
bool OfFamily(std::string_view sample, std::string_view family) {
  if (family.empty() || !sample.starts_with(family)) return false;
  const std::string_view rest = sample.substr(family.size());
  constexpr std::array<std::string_view, 4> kParts = {"", "_bucket", "_sum", "_count"};
  for (std::string_view part : kParts) {
    if (rest == part) return true;
  }
  return false;
}

// What the lines so far have named: the text's families, and of the last one whether its
// HELP and TYPE lines came.
struct Named {
  Names families;
  std::string family;
  bool help = false, type = false;
};

// A HELP or TYPE line: the first of a family not written yet, or the other of the family
// named last (its samples need both).
bool AcceptHeader(std::string_view line, const Names& written, Named& named) {
  const bool help = line.starts_with(kHelp);
  const std::string_view name = NameAt(line.substr(kHelp.size()));
  if (name.empty() || written.contains(name)) return false;
  if (name != named.family) {
    if (named.families.contains(name)) return false;  // a family's lines apart
    named.families.emplace(name);
    named = Named{std::move(named.families), std::string(name)};
  }
  bool& seen = help ? named.help : named.type;
  if (seen) return false;
  seen = true;
  return true;
}

bool AcceptLine(std::string_view line, const Names& written, Named& named) {
  if (line.starts_with(kHelp) || line.starts_with(kType)) return AcceptHeader(line, written, named);
  if (line.empty() || line[0] == '#' || !named.help || !named.type) return false;
  return OfFamily(NameAt(line), named.family);
}

}  // namespace

bool AcceptFamilies(std::string_view text, Names& written) {
  if (!text.empty() && !text.ends_with('\n')) return false;
  Named named;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    if (!AcceptLine(text.substr(at, end - at), written, named)) return false;
    at = end + 1;
  }
  written.merge(named.families);
  return true;
}

void AppendExtensionMetrics(std::string& exposition,
                            const std::vector<const Extension*>& extensions) {
  Names written;
  AcceptFamilies(exposition, written);
  for (const Extension* extension : extensions) {
    const std::optional<std::string> text = extension->Metrics();
    if (text && AcceptFamilies(*text, written)) exposition += *text;
  }
}

}  // namespace lumo::host
