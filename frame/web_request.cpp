#include "frame/web_request.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "common/http_date.h"
#include "util/text.h"

namespace lumo {
namespace {

// Where a variable's text comes from: a control block field read through ControlBlockField, or a
// server variable read by name through GetFieldByName.
enum class Source { kControlBlock, kServerVariable };

struct VariableSource {
  Source source;
  const char* server_name;  // for kServerVariable
};

// Where each of the 29 variables comes from, by index.
constexpr VariableSource kVariables[kRequestVariableCount] = {
    {Source::kControlBlock, nullptr},                  // Method
    {Source::kServerVariable, "SERVER_PROTOCOL"},      // ProtocolVersion
    {Source::kServerVariable, "URL"},                  // URL
    {Source::kControlBlock, nullptr},                  // Query
    {Source::kControlBlock, nullptr},                  // PathInfo
    {Source::kControlBlock, nullptr},                  // PathTranslated
    {Source::kServerVariable, "HTTP_CACHE_CONTROL"},   // CacheControl
    {Source::kServerVariable, "HTTP_DATE"},            // Date
    {Source::kServerVariable, "HTTP_ACCEPT"},          // Accept
    {Source::kServerVariable, "HTTP_FROM"},            // From
    {Source::kServerVariable, "HTTP_HOST"},            // Host
    {Source::kServerVariable, "HTTP_IF_MODIFIED_SINCE"},  // IfModifiedSince
    {Source::kServerVariable, "HTTP_REFERER"},         // Referer
    {Source::kServerVariable, "HTTP_USER_AGENT"},      // UserAgent
    {Source::kServerVariable, "HTTP_CONTENT_ENCODING"},  // ContentEncoding
    {Source::kServerVariable, "CONTENT_TYPE"},         // ContentType
    {Source::kServerVariable, "CONTENT_LENGTH"},       // ContentLength
    {Source::kServerVariable, "HTTP_CONTENT_VERSION"},  // ContentVersion
    {Source::kServerVariable, "HTTP_DERIVED_FROM"},    // DerivedFrom
    {Source::kServerVariable, "HTTP_EXPIRES"},         // Expires
    {Source::kServerVariable, "HTTP_TITLE"},           // Title
    {Source::kServerVariable, "REMOTE_ADDR"},          // RemoteAddr
    {Source::kServerVariable, "REMOTE_HOST"},          // RemoteHost
    {Source::kServerVariable, "SCRIPT_NAME"},          // ScriptName
    {Source::kServerVariable, "SERVER_PORT"},          // ServerPort
    {Source::kControlBlock, nullptr},                  // Content
    {Source::kServerVariable, "HTTP_CONNECTION"},      // Connection
    {Source::kServerVariable, "HTTP_COOKIE"},          // Cookie
    {Source::kServerVariable, "HTTP_AUTHORIZATION"},   // Authorization
};

// Capacity of the stack buffer each server variable is read into, terminating NUL included.
constexpr DWORD kVariableBufferSize = 4096;

// The three date forms HTTP allows, all in GMT.
std::string CString(const char* text) { return text ? text : ""; }

}  // namespace

std::string TWebRequest::GetStringVariable(int index) {
  // Guards the kVariables lookup, which has exactly kRequestVariableCount entries in
  // RequestVariable order.
  if (index < 0 || index >= kRequestVariableCount) return {};
  const VariableSource& v = kVariables[index];
  return v.source == Source::kControlBlock ? ControlBlockField(index)
                                           : GetFieldByName(v.server_name);
}

int32_t TWebRequest::GetIntegerVariable(int index) {
  std::string text = GetStringVariable(index);
  if (text.empty()) return -1;
  int32_t value = 0;
  // A leading "+" is skipped because from_chars accepts "-" but not "+". "+42" reads as 42, while
  // a lone "+" is left in place and fails.
  const char* first = text.data() + (text[0] == '+' && text.size() > 1 ? 1 : 0);
  auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  // Trailing characters ("12a"), values outside int32_t ("3000000000") and text that is not a
  // number all throw.
  if (error != std::errc() || end != text.data() + text.size()) {
    throw ConversionError("'" + text + "' is not a valid integer value");
  }
  return value;
}

TDateTime TWebRequest::GetDateVariable(int index) {
  const std::optional<std::time_t> time = ParseHttpDate(GetStringVariable(index));
  std::tm tm{};
  // A text ParseHttpDate rejects, or a time gmtime_r cannot break down, reads as -1.0, the same
  // value as a missing date.
  if (!time || !gmtime_r(&*time, &tm)) return -1.0;
  // The date's own fields, as the client wrote them in GMT.
  TDateTime value = -1.0;
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted: tm_mon 11 becomes month 12.
  DateTimeParts parts{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec, 0};
  return TryEncodeDateTime(parts, value) ? value : -1.0;
}

const FieldList& TWebRequest::QueryFields() {
  // If Parse throws, the optional stays empty, so the next call parses again.
  if (!query_fields_) query_fields_ = FieldList::Parse(Query());
  return *query_fields_;
}

const FieldList& TWebRequest::ContentFields() {
  if (content_fields_) return *content_fields_;
  // An empty Content-Length reads as -1 and, like 0, gives an empty field list without touching
  // the body. A non-numeric one throws ConversionError from here.
  int32_t length = GetIntegerVariable(kContentLength);
  if (length <= 0) {
    content_fields_.emplace();
    return *content_fields_;
  }
  std::string body = GetStringVariable(kContent);
  // Never trust the announced length beyond what the server accepted.
  size_t wanted = std::min<size_t>(static_cast<size_t>(length), TotalBodyBytes());
  // The control block holds the first bytes already received; ReadClient fetches the rest.
  // Example: Content-Length 10000, 4096 bytes available and 10000 accepted in all gives wanted
  // 10000 and a read of 5904 bytes; with only 8000 accepted, 3904 bytes are read.
  if (body.size() < wanted) body += ReadClient(wanted - body.size());
  content_fields_ = FieldList::Parse(body);
  return *content_fields_;
}

void TWebRequest::FixMethodType() {
  static constexpr std::pair<std::string_view, TMethodType> kMethods[] = {
      {"GET", TMethodType::mtGet}, {"PUT", TMethodType::mtPut},
      {"POST", TMethodType::mtPost}, {"HEAD", TMethodType::mtHead}};
  std::string method = Method();
  for (const auto& [name, type] : kMethods) {
    // The loop does not break, but the names differ, so at most one matches. Any other method,
    // such as DELETE, leaves mtAny, which only actions with MethodType mtAny take.
    if (EqualsIgnoreAsciiCase(method, name)) method_type_ = type;
  }
}

TISAPIRequest::TISAPIRequest(EXTENSION_CONTROL_BLOCK* ecb) : ecb_(ecb) { FixMethodType(); }

std::string TISAPIRequest::GetFieldByName(const std::string& name) {
  char buffer[kVariableBufferSize];
  // Asks for the name as given, then with "HTTP_" in front, and returns the first read that
  // succeeds; when both fail the result is empty.
  for (const std::string& asked : {name, "HTTP_" + name}) {
    DWORD size = kVariableBufferSize;
    if (ecb_->GetServerVariable(ecb_->ConnID, const_cast<char*>(asked.c_str()), buffer, &size) &&
        size <= kVariableBufferSize) {
      // The size the server reports counts the terminating NUL, so one byte is dropped: a size of
      // 6 yields 5 characters.
      return std::string(buffer, size == 0 ? 0 : size - 1);
    }
  }
  return {};
}

std::string TISAPIRequest::ControlBlockField(int index) {
  switch (index) {
    case kMethod: return CString(ecb_->lpszMethod);
    case kQuery: return CString(ecb_->lpszQueryString);
    case kPathInfo: return CString(ecb_->lpszPathInfo);
    case kPathTranslated: return CString(ecb_->lpszPathTranslated);
    // Only the cbAvailable bytes the server already holds are returned. A zero count or null data
    // pointer gives empty text, and the explicit length keeps any NUL bytes.
    case kContent:
      return ecb_->cbAvailable == 0 || !ecb_->lpbData
                 ? std::string()
                 : std::string(reinterpret_cast<const char*>(ecb_->lpbData), ecb_->cbAvailable);
    default: return {};
  }
}

std::string TISAPIRequest::ReadClient(size_t count) {
  std::string data(count, '\0');
  DWORD size = static_cast<DWORD>(count);
  if (!ecb_->ReadClient(ecb_->ConnID, data.data(), &size)) return {};
  // A failed read returns empty text; otherwise the buffer shrinks to the byte count the server
  // reports, capped at count.
  data.resize(std::min<size_t>(size, count));
  return data;
}

}  // namespace lumo
