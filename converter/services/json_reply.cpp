/*
 * Sends the converter's JSON documents over HTTP. JsonMediaType reads Accept, AcceptsGzip reads
 * the qualities in Accept-Encoding, and Gzip packs bytes with zlib. FinishJsonReply combines them
 * and must run after the body and content_type are set, because the entity tag is computed over
 * both and over the chosen coding. It then either empties the reply for a 304 or swaps in the
 * compressed body.
 */
#include "converter/services/json_reply.h"

#include <zlib.h>

#include <cstdlib>

#include "common/ascii.h"
#include "common/http_date.h"
#include "converter/services/http_cache.h"

namespace lumo::converter {
namespace {

// The quality of an Accept-Encoding member's parameters ("q=0.5"); 1 without one.
double QualityOf(std::string_view parameters) {
  // Takes each ';'-separated parameter in turn and returns the first q= value. For "level=1; q=0",
  // "level=1" is skipped and 0 is returned. Text strtod cannot read gives 0.
  while (!parameters.empty()) {
    const size_t semicolon = parameters.find(';');
    std::string_view parameter = TrimBlanks(parameters.substr(0, semicolon));
    // The size must exceed 2, so a bare "q=" is passed over like any other parameter.
    if (parameter.size() > 2 && (parameter[0] == 'q' || parameter[0] == 'Q') && parameter[1] == '=') {
      return std::strtod(std::string(parameter.substr(2)).c_str(), nullptr);
    }
    if (semicolon == std::string_view::npos) break;
    parameters.remove_prefix(semicolon + 1);
  }
  return 1;
}

}  // namespace

std::string JsonMediaType(std::string_view accept, std::string_view context,
                          bool linked_data_default) {
  const std::string asked = LowerAscii(accept);
  const bool linked_data = asked.find("application/ld+json") != std::string::npos ||
                           (linked_data_default && asked.find("application/json") == std::string::npos);
  if (!linked_data) return "application/json";
  return "application/ld+json;profile=\"" + std::string(context) + "\"";
}

bool AcceptsGzip(std::string_view accept_encoding) {
  // -1 marks a coding that was not named. A later member for the same coding overwrites an earlier
  // one.
  double gzip = -1, any = -1;
  while (!accept_encoding.empty()) {
    const size_t comma = accept_encoding.find(',');
    const std::string_view member = accept_encoding.substr(0, comma);
    const size_t semicolon = member.find(';');
    const std::string_view coding = TrimBlanks(member.substr(0, semicolon));
    const double quality =
        semicolon == std::string_view::npos ? 1 : QualityOf(member.substr(semicolon + 1));
    if (EqualsIgnoreAsciiCase(coding, "gzip") || EqualsIgnoreAsciiCase(coding, "x-gzip")) {
      gzip = quality;
    } else if (coding == "*") {
      any = quality;
    }
    if (comma == std::string_view::npos) break;
    accept_encoding.remove_prefix(comma + 1);
  }
  // A named gzip decides on its own, and "*" counts only when gzip is absent. "gzip;q=0, *" gives
  // false, while "br, *;q=0.5" gives true.
  return gzip >= 0 ? gzip > 0 : any > 0;
}

std::string Gzip(std::string_view bytes) {
  z_stream stream{};
  // 15 window bits, plus 16: gzip's header and trailer.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  // deflateBound's worst case, plus a margin, gives one Z_FINISH call room for the whole stream,
  // so anything other than Z_STREAM_END counts as failure.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const uLong written = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return {};
  // Trims the buffer down to the bytes deflate actually produced.
  out.resize(written);
  return out;
}

void FinishJsonReply(PictureReply& reply, const JsonConditions& request, std::time_t modified) {
  const bool gzip = AcceptsGzip(request.accept_encoding);
  // The tag names the representation: its media type, its coding and the document.
  const std::string etag =
      ContentETag(reply.content_type + "\n" + (gzip ? "gzip" : "identity") + "\n" + reply.body);
  reply.headers.emplace_back("Cache-Control", request.personal ? "private, no-cache" : "no-cache");
  reply.headers.emplace_back("ETag", etag);
  reply.headers.emplace_back("Last-Modified", FormatHttpDate(modified));
  reply.headers.emplace_back("Vary", "Accept, Accept-Encoding");
  // The 304 keeps the four headers added above but drops the body and its type.
  if (NotModified(request.if_none_match, request.if_modified_since, etag, modified)) {
    reply.status = 304;
    reply.content_type.clear();
    reply.body.clear();
    return;
  }
  if (gzip) {
    std::string packed = Gzip(reply.body);
    // An empty result means zlib failed, and the body then goes out unpacked without
    // Content-Encoding. Even empty input yields gzip's header, so success is never empty.
    if (!packed.empty()) {
      reply.body = std::move(packed);
      reply.headers.emplace_back("Content-Encoding", "gzip");
    }
  }
}

}  // namespace lumo::converter
