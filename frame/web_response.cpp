/*
 * Builds the status line and header block from the response's fields and sends them through the
 * server calls that TISAPIResponse implements over the extension control block. Content is either
 * the in-memory string or a file descriptor given to SetContentFile. Setting a file clears the
 * string, and while a descriptor is set, the file is what HeaderText counts and SendResponse
 * sends. SendResponse sends headers, then the body, and marks the response sent; SendRedirect
 * marks it sent before asking the server to redirect.
 */
#include "frame/web_response.h"

#include <unistd.h>

#include <algorithm>

#include "frame/reason_phrases.h"

namespace lumo {

void TWebResponse::SetStatusCode(int code) {
  // Setting the same code again skips the table lookup and keeps the reason as it is.
  if (code == status_code_) return;
  status_code_ = code;
  reason_ = std::string(ReasonPhrase(code));
}

void TWebResponse::AddCustomHeader(std::string name, std::string value) {
  custom_headers_.emplace_back(std::move(name), std::move(value));
}

void TWebResponse::SetContentFile(int fd, std::uint64_t bytes, std::shared_ptr<const void> keeper) {
  // Clearing the string means only the file's bytes are counted and sent.
  content_.clear();
  content_file_ = {fd, bytes, std::move(keeper)};
}

void TWebResponse::WriteContentFile() {
  std::string piece;
  for (std::uint64_t done = 0; done < content_file_.bytes;) {
    // Each piece is at most kContentPieceBytes (256 KiB) and is read at offset done: 600 KiB goes
    // out as 256, 256 and 88 KiB. A short read only moves the next offset by what arrived.
    piece.resize(static_cast<size_t>(std::min<std::uint64_t>(kContentPieceBytes, content_file_.bytes - done)));
    const ssize_t got = pread(content_file_.fd, piece.data(), piece.size(), static_cast<off_t>(done));
    // The length is sent already: a file that fails cuts the answer short.
    if (got <= 0) return;
    piece.resize(static_cast<size_t>(got));
    WriteContent(piece);
    done += static_cast<std::uint64_t>(got);
  }
}

std::string TWebResponse::StatusText() const {
  // A code at or below zero or an empty reason falls back to "200 OK"; otherwise code N with
  // reason R gives "N R".
  if (reason_.empty() || status_code_ <= 0) return "200 OK";
  return std::to_string(status_code_) + " " + reason_;
}

std::string TWebResponse::HeaderText() const {
  std::string text;
  for (const auto& [name, value] : custom_headers_) {
    // A header whose value is empty is left out entirely.
    if (!value.empty()) text += name + ": " + value + "\r\n";
  }
  if (!content_type_.empty()) text += "Content-Type: " + content_type_ + "\r\n";
  // Content-Length follows the file's byte count when a descriptor is set, else the string's size;
  // empty content without a file sends no Content-Length. Example: content "abc" with the default
  // type and no custom headers gives "Content-Type: text/html\r\nContent-Length: 3\r\n\r\n".
  if (content_file_.fd >= 0) {
    text += "Content-Length: " + std::to_string(content_file_.bytes) + "\r\n";
  } else if (!content_.empty()) {
    text += "Content-Length: " + std::to_string(content_.size()) + "\r\n";
  }
  text += "\r\n";
  return text;
}

void TWebResponse::SendResponse() {
  // An empty protocol version skips status and headers, so only the body is written.
  if (!request_.GetStringVariable(kProtocolVersion).empty()) {
    SendHeaders(status_code_, StatusText(), HeaderText());
  }
  if (content_file_.fd >= 0) {
    // The server's file transfer is tried first; when it refuses, the file is read and written
    // here in pieces.
    if (!TransmitFile(content_file_.fd, content_file_.bytes)) WriteContentFile();
  } else if (!content_.empty()) {
    WriteContent(content_);
  }
  sent_ = true;
}

void TWebResponse::SendRedirect(const std::string& url) {
  // The response counts as sent whatever the server answers: nothing more goes out.
  sent_ = true;
  SendRedirectToServer(url);
}

// The control block is taken from the request once and used for every send.
TISAPIResponse::TISAPIResponse(TISAPIRequest& request)
    : TWebResponse(request), ecb_(request.ecb()) {}

void TISAPIResponse::SendHeaders(int status_code, const std::string& status_text,
                                 const std::string& header_text) {
  SendResponseHeader(ecb_, status_code, status_text, header_text);
}

void TISAPIResponse::WriteContent(const std::string& content) { WriteClientBytes(ecb_, content); }

void TISAPIResponse::SendRedirectToServer(const std::string& url) {
  ecb_->ServerSupportFunction(ecb_->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP,
                              const_cast<char*>(url.c_str()), nullptr, nullptr);
}

bool TISAPIResponse::TransmitFile(int fd, std::uint64_t bytes) {
  HSE_TF_INFO info{.hFile = fd, .Offset = 0, .BytesToWrite = bytes};
  return ecb_->ServerSupportFunction(ecb_->ConnID, HSE_REQ_TRANSMIT_FILE, &info, nullptr,
                                     nullptr);
}

void SendResponseHeader(EXTENSION_CONTROL_BLOCK* ecb, int status_code,
                        const std::string& status_text, const std::string& header_text) {
  // The status code is stored in the control block before the header call that uses it.
  ecb->dwHttpStatusCode = static_cast<DWORD>(status_code);
  // The interface passes the header text through the data-type argument.
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER,
                             const_cast<char*>(status_text.c_str()), nullptr,
                             reinterpret_cast<DWORD*>(const_cast<char*>(header_text.c_str())));
}

void WriteClientBytes(EXTENSION_CONTROL_BLOCK* ecb, const std::string& bytes) {
  DWORD size = static_cast<DWORD>(bytes.size());
  // HSE_IO_SYNC makes the call return only once the write has completed, so the caller's string
  // need not outlive it.
  ecb->WriteClient(ecb->ConnID, const_cast<char*>(bytes.data()), &size, HSE_IO_SYNC);
}

}  // namespace lumo
