#include "host/framing.h"

#include "common/ascii.h"

namespace lumo::host {

std::optional<Refusal> FramingRefusal(const HeaderList& headers) {
  std::optional<std::string_view> length;
  std::optional<std::string_view> coding;
  for (const auto& [name, value] : headers) {
    if (name.find_first_of(" \t") != std::string::npos) {
      return Refusal{400, "whitespace in the header name \"" + name + "\""};
    }
    if (EqualsIgnoreAsciiCase(name, "Content-Length")) {
      if (length && *length != TrimBlanks(value)) {
        return Refusal{400, "Content-Length values differ"};
      }
      length = TrimBlanks(value);
    } else if (EqualsIgnoreAsciiCase(name, "Transfer-Encoding")) {
      if (coding) return Refusal{400, "more than one Transfer-Encoding"};
      coding = TrimBlanks(value);
    }
  }
  if (length && coding) return Refusal{400, "Content-Length together with Transfer-Encoding"};
  if (coding && !EqualsIgnoreAsciiCase(*coding, "chunked")) {
    return Refusal{501, "transfer coding \"" + std::string(*coding) + "\""};
  }
  return std::nullopt;
}

std::optional<Refusal> SizeRefusal(std::string_view target, const HeaderList& headers) {
  if (target.size() > kMaxTargetBytes) return Refusal{414, "request target over 32 KiB"};
  if (headers.size() > kMaxHeaderLines) return Refusal{431, "more than 200 header lines"};
  size_t bytes = 0;
  for (const auto& [name, value] : headers) bytes += name.size() + 2 + value.size() + 2;
  if (bytes > kMaxHeaderBytes) return Refusal{431, "headers over 32 KiB"};
  return std::nullopt;
}

}  // namespace lumo::host
