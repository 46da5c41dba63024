/*
 * Builds one control block whose ConnID is the ExtensionCall itself, so the four static callbacks
 * find their object through FromConn. Each callback returns false on a bad argument or on any
 * exception, so no exception crosses into the extension. The callbacks only fill response_: a
 * header, written bytes, a redirect or a file. The flags header_sent_, redirected_ and wrote_
 * decide which of these may still follow. Once HttpExtensionProc has returned, Finish turns that
 * state and the result into the Response.
 */
#include "host/control_block.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/ascii.h"
#include "host/url_path.h"

namespace lumo::host {
namespace {

constexpr uint32_t kMagic = 0x4c554d4f;  // "LUMO": guards against a stale or foreign ConnID

}  // namespace

ExtensionCall::ExtensionCall(RequestFacts facts, std::string body)
    : magic_(kMagic),
      facts_(std::move(facts)),
      body_(std::move(body)),
      read_offset_(std::min(body_.size(), kPreloadBytes)) {
  ecb_.cbSize = sizeof ecb_;
  ecb_.dwVersion = (HSE_VERSION_MAJOR << 16) | HSE_VERSION_MINOR;
  ecb_.ConnID = this;
  ecb_.dwHttpStatusCode = 200;
  // These texts point into facts_, which is never changed after this, and the class cannot be
  // copied, so they stay valid for the object's life.
  ecb_.lpszMethod = facts_.method.data();
  ecb_.lpszQueryString = facts_.raw_query.data();
  ecb_.lpszPathInfo = facts_.path_info.data();
  ecb_.lpszPathTranslated = facts_.path_translated.data();
  ecb_.cbTotalBytes = static_cast<DWORD>(body_.size());
  ecb_.cbAvailable = static_cast<DWORD>(read_offset_);
  // lpbData covers the whole body, but cbAvailable tells the extension how much of it is
  // preloaded.
  ecb_.lpbData = reinterpret_cast<uint8_t*>(body_.data());
  ecb_.lpszContentType = facts_.content_type.data();
  ecb_.GetServerVariable = &ExtensionCall::GetServerVariable;
  ecb_.WriteClient = &ExtensionCall::WriteClient;
  ecb_.ReadClient = &ExtensionCall::ReadClient;
  ecb_.ServerSupportFunction = &ExtensionCall::ServerSupportFunction;
}

ExtensionCall* ExtensionCall::FromConn(HCONN conn) {
  auto* call = static_cast<ExtensionCall*>(conn);
  // A null or mismatched ConnID gives nullptr, and every callback then returns false.
  return call != nullptr && call->magic_ == kMagic ? call : nullptr;
}

BOOL ExtensionCall::GetServerVariable(HCONN conn, char* name, void* buffer, DWORD* size) {
  try {
    ExtensionCall* call = FromConn(conn);
    if (call == nullptr || name == nullptr || size == nullptr) return false;
    const std::optional<std::string> value = ServerVariable(call->facts_, UpperAscii(name));
    if (!value) return false;
    // The size counts the terminating zero: for "GET" it is 4, and a 3-byte buffer gets *size = 4
    // and false, so the caller can retry with enough room.
    DWORD needed = static_cast<DWORD>(value->size() + 1);
    if (buffer == nullptr || *size < needed) {
      *size = needed;
      return false;
    }
    std::memcpy(buffer, value->c_str(), needed);
    *size = needed;
    return true;
  } catch (...) {
    return false;
  }
}

BOOL ExtensionCall::WriteClient(HCONN conn, void* buffer, DWORD* bytes, DWORD /*flags*/) {
  try {
    ExtensionCall* call = FromConn(conn);
    if (call == nullptr || bytes == nullptr || call->redirected_) return false;
    // Once TransmitFile has set a file, written bytes are refused.
    if (call->response_.file.get() >= 0) return false;  // the body is the file
    if (*bytes > 0) {
      if (buffer == nullptr) return false;
      call->response_.body.append(static_cast<const char*>(buffer), *bytes);
    }
    // Set even for a zero-byte write; from then on a header or a redirect is refused.
    call->wrote_ = true;
    return true;
  } catch (...) {
    return false;
  }
}

BOOL ExtensionCall::ReadClient(HCONN conn, void* buffer, DWORD* size) {
  try {
    ExtensionCall* call = FromConn(conn);
    if (call == nullptr || size == nullptr || (*size > 0 && buffer == nullptr)) return false;
    // The whole body is already here; at its end a read delivers 0 bytes.
    size_t count = std::min<size_t>(*size, call->body_.size() - call->read_offset_);
    if (count > 0) std::memcpy(buffer, call->body_.data() + call->read_offset_, count);
    call->read_offset_ += count;
    *size = static_cast<DWORD>(count);
    return true;
  } catch (...) {
    return false;
  }
}

BOOL ExtensionCall::ServerSupportFunction(HCONN conn, DWORD request, void* buffer, DWORD* /*size*/,
                                          DWORD* data_type) {
  try {
    ExtensionCall* call = FromConn(conn);
    if (call == nullptr) return false;
    switch (request) {
      case HSE_REQ_SEND_RESPONSE_HEADER:
        // The header text travels in the data type argument, as the interface has it.
        return call->SendResponseHeader(static_cast<const char*>(buffer),
                                        reinterpret_cast<const char*>(data_type));
      case HSE_REQ_SEND_URL_REDIRECT_RESP:
        return call->SendRedirect(static_cast<const char*>(buffer));
      case HSE_REQ_TRANSMIT_FILE:
        return call->TransmitFile(static_cast<const HSE_TF_INFO*>(buffer));
      default:
        return false;
    }
  } catch (...) {
    return false;
  }
}

BOOL ExtensionCall::SendResponseHeader(const char* status_text, const char* header_text) {
  // The header comes at most once, and only before any write or redirect.
  if (header_sent_ || redirected_ || wrote_) return false;
  std::string status = status_text != nullptr ? status_text : "200 OK";
  std::optional<unsigned> code = StatusCodeOf(status);
  if (!code) return false;
  std::string body_start;
  std::optional<std::vector<HeaderLine>> headers =
      ParseHeaderText(header_text != nullptr ? header_text : "", &body_start);
  if (!headers) return false;
  header_sent_ = true;
  response_.status = *code;
  response_.status_text = status;
  for (HeaderLine& header : *headers) {
    // Headers for which IsHostOwnedHeader holds are dropped, and the extension's others are kept
    // in order.
    if (!IsHostOwnedHeader(header.name)) response_.headers.push_back(std::move(header));
  }
  // Text after the empty line is the beginning of the body, as on the wire.
  response_.body += body_start;
  return true;
}

BOOL ExtensionCall::SendRedirect(const char* url) {
  if (header_sent_ || redirected_ || wrote_ || url == nullptr || *url == '\0') return false;
  redirected_ = true;
  response_ = Response{};
  response_.status = 302;
  response_.headers.push_back({"Location", EncodeControlBytes(url)});
  return true;
}

BOOL ExtensionCall::TransmitFile(const HSE_TF_INFO* info) {
  // A file is taken only while the body is still empty, which includes text after the header's
  // empty line, and only once.
  if (info == nullptr || redirected_ || !response_.body.empty() || response_.file.get() >= 0) {
    return false;
  }
  struct stat st;
  if (fstat(info->hFile, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto size = static_cast<uint64_t>(st.st_size);
  // Written so it cannot overflow: for a 1000-byte file, Offset 900 and BytesToWrite 200, 200 >
  // 100 refuses it.
  if (info->Offset > size || info->BytesToWrite > size - info->Offset) return false;
  // The duplicate is a descriptor of its own, marked close-on-exec, so the extension closing hFile
  // after the call does not affect the response.
  FileDescriptor file(fcntl(info->hFile, F_DUPFD_CLOEXEC, 0));
  if (file.get() < 0) return false;
  response_.file = std::move(file);
  response_.file_offset = info->Offset;
  response_.file_size = info->BytesToWrite;
  wrote_ = true;
  return true;
}

std::string ExtensionCall::Outcome() const {
  // strnlen stops at the array's size, so a field with no terminating zero is not read past its
  // end.
  const std::string_view field(ecb_.lpszLogData, strnlen(ecb_.lpszLogData, sizeof ecb_.lpszLogData));
  // "no-action" passes; "no action" (a blank) or 33 characters give an empty outcome.
  const bool word = !field.empty() && field.size() <= 32 &&
                    std::all_of(field.begin(), field.end(), [](char c) {
                      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
                    });
  return word ? std::string(field) : std::string();
}

Response ExtensionCall::Finish(DWORD result) {
  bool sent = header_sent_ || redirected_ || wrote_;
  // A failed call that sent nothing gets the host's page; an empty outcome counts as 500. A
  // successful call that sent nothing falls through with an empty body.
  if (!sent && result != HSE_STATUS_SUCCESS) {
    const std::string outcome = Outcome();
    if (outcome == "no-action") return ErrorPage(404);
    if (outcome != "method-not-allowed") return ErrorPage(500);
    Response refused = ErrorPage(405);
    refused.headers.push_back({"Allow", "GET"});
    return refused;
  }
  if (!header_sent_ && !redirected_) {
    // Bytes written without a header (or nothing at all): the status the extension put
    // into the control block, when it is a usable one.
    std::optional<unsigned> code = StatusCodeOf(std::to_string(ecb_.dwHttpStatusCode));
    response_.status = code.value_or(200);
  }
  // response_ is moved out, so what it held is gone after this call.
  return std::move(response_);
}

}  // namespace lumo::host
