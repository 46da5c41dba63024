// The response of one server call: status, content type, extra headers and content,
// sent once through the server as a page or as a redirect. Owned by the frame for one
// call, used on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame/web_request.h"
#include "isapi/httpext.h"

namespace lumo {

inline constexpr std::size_t kContentPieceBytes = 256 << 10;

class TWebResponse {
 public:
  virtual ~TWebResponse() = default;
  TWebResponse(const TWebResponse&) = delete;
  TWebResponse& operator=(const TWebResponse&) = delete;

  int StatusCode() const { return status_code_; }
  // Also replaces the reason text from the table of reason phrases when the code changes.
  void SetStatusCode(int code);
  const std::string& ReasonString() const { return reason_; }

  const std::string& ContentType() const { return content_type_; }
  void SetContentType(std::string type) { content_type_ = std::move(type); }
  const std::string& Content() const { return content_; }
  void SetContent(std::string content) { content_ = std::move(content); }
  size_t ContentLength() const { return content_.size(); }
  // Content too large to hold: the first `bytes` bytes of the file open on fd, handed to
  // the server to send when it takes files (HSE_REQ_TRANSMIT_FILE), else read and
  // written in pieces of kContentPieceBytes as the response is sent; keeper holds the
  // descriptor open until then. Takes the place of Content().
  void SetContentFile(int fd, std::uint64_t bytes, std::shared_ptr<const void> keeper);

  // A header sent after the standard ones, in the order set.
  void AddCustomHeader(std::string name, std::string value);

  // The status text ("200 OK") and the header text, each line ending in CR LF and an
  // empty line at the end.
  std::string StatusText() const;
  std::string HeaderText() const;

  // Sends status, headers (unless the request's protocol version is empty) and content;
  // a failing write is not reported. Marks the response sent.
  void SendResponse();
  // Asks the server to redirect the client to url; no content goes out. Marks it sent.
  void SendRedirect(const std::string& url);
  bool Sent() const { return sent_; }

  // A short word that names what the answer was ("list", "security-error", "tile"), for
  // the server's log and counters; the frame passes it on in the control block's
  // lpszLogData.
  void SetOutcome(std::string word) { outcome_ = std::move(word); }
  const std::string& Outcome() const { return outcome_; }

 protected:
  explicit TWebResponse(TWebRequest& request) : request_(request) {}
  virtual void SendHeaders(int status_code, const std::string& status_text,
                           const std::string& header_text) = 0;
  virtual void WriteContent(const std::string& content) = 0;
  virtual void SendRedirectToServer(const std::string& url) = 0;
  // Hands the server bytes of the file open on fd as the rest of the body; false when it
  // does not take them.
  virtual bool TransmitFile(int fd, std::uint64_t bytes) = 0;

 private:
  void WriteContentFile();

  TWebRequest& request_;
  int status_code_ = 200;
  std::string reason_ = "OK";
  std::string content_type_ = "text/html";
  std::string content_;
  struct ContentFile {
    int fd = -1;
    std::uint64_t bytes = 0;
    std::shared_ptr<const void> keeper;
  } content_file_;
  std::vector<std::pair<std::string, std::string>> custom_headers_;
  bool sent_ = false;
  std::string outcome_;
};

// The response through a server's extension control block.
class TISAPIResponse : public TWebResponse {
 public:
  TISAPIResponse(TISAPIRequest& request);

 protected:
  void SendHeaders(int status_code, const std::string& status_text,
                   const std::string& header_text) override;
  void WriteContent(const std::string& content) override;
  void SendRedirectToServer(const std::string& url) override;
  bool TransmitFile(int fd, std::uint64_t bytes) override;

 private:
  EXTENSION_CONTROL_BLOCK* ecb_;
};

// Sends a header through the control block: status code into dwHttpStatusCode, then
// the send-response-header call with the status text and the header text.
void SendResponseHeader(EXTENSION_CONTROL_BLOCK* ecb, int status_code,
                        const std::string& status_text, const std::string& header_text);
// One synchronous WriteClient call with the bytes; its result is ignored.
void WriteClientBytes(EXTENSION_CONTROL_BLOCK* ecb, const std::string& bytes);

}  // namespace lumo
