// An in-process stand-in for the web server: builds one extension control block from a
// request description and records what the extension sends back through its callbacks.
// One FakeServer per request; not shared between threads.
#pragma once

#include <map>
#include <string>

#include "isapi/httpext.h"

namespace lumo::testing {

struct FakeRequest {
  std::string method = "GET";
  std::string path_info;
  std::string query;
  std::string body;
  std::string path_translated;
  // Bytes of the body handed over with the block; the rest comes through ReadClient.
  // Negative: all of it.
  long available = -1;
  // Server variables by name, for instance "SERVER_PORT", "HTTP_HOST", "URL",
  // "SERVER_PROTOCOL". SERVER_PROTOCOL defaults to "HTTP/1.1"; CONTENT_LENGTH to the
  // body's length when the body is not empty.
  std::map<std::string, std::string> variables;
};

class FakeServer {
 public:
  explicit FakeServer(FakeRequest request);
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  EXTENSION_CONTROL_BLOCK* ecb() { return &ecb_; }

  // Everything the extension sent.
  std::string status_text;  // from the send-response-header call
  std::string header_text;
  std::string body;          // all WriteClient bytes
  std::string redirect_url;  // from the redirect call
  int header_calls = 0;
  int redirect_calls = 0;
  int read_calls = 0;
  DWORD http_status() const { return ecb_.dwHttpStatusCode; }

 private:
  static BOOL GetServerVariable(HCONN conn, char* name, void* buffer, DWORD* size);
  static BOOL WriteClient(HCONN conn, void* buffer, DWORD* bytes, DWORD flags);
  static BOOL ReadClient(HCONN conn, void* buffer, DWORD* size);
  static BOOL ServerSupportFunction(HCONN conn, DWORD request, void* buffer, DWORD* size,
                                    DWORD* data_type);

  FakeRequest request_;
  size_t read_offset_ = 0;
  EXTENSION_CONTROL_BLOCK ecb_{};
};

}  // namespace lumo::testing
