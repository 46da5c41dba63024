#include "host/framing.h"

#include "host/ascii.h"

namespace lumo::host {
namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<unsigned> FramingRefusal(const HeaderList& headers) {
  std::optional<std::string_view> length;
  std::optional<std::string_view> coding;
  for (const auto& [name, value] : headers) {
    if (name.find_first_of(" \t") != std::string::npos) return 400;
    if (EqualsIgnoreCase(name, "Content-Length")) {
      if (length && *length != Trimmed(value)) return 400;
      length = Trimmed(value);
    } else if (EqualsIgnoreCase(name, "Transfer-Encoding")) {
      if (coding) return 400;
      coding = Trimmed(value);
    }
  }
  if (length && coding) return 400;
  if (coding && !EqualsIgnoreCase(*coding, "chunked")) return 501;
  return std::nullopt;
}

std::optional<unsigned> SizeRefusal(std::string_view target, const HeaderList& headers) {
  if (target.size() > kMaxTargetBytes) return 414;
  if (headers.size() > kMaxHeaderLines) return 431;
  size_t bytes = 0;
  for (const auto& [name, value] : headers) bytes += name.size() + 2 + value.size() + 2;
  if (bytes > kMaxHeaderBytes) return 431;
  return std::nullopt;
}

}  // namespace lumo::host
