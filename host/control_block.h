// The control block adapter: one EXTENSION_CONTROL_BLOCK for one extension call, with
// the four callbacks, and the response the extension builds through them. Lives on the
// stack of the connection thread for the duration of HttpExtensionProc; the extension
// must not keep ConnID beyond the call. Not shared between threads.
#pragma once

#include <string>

#include "host/response.h"
#include "host/server_variables.h"
#include "isapi/httpext.h"

namespace lumo::host {

// The part of the body handed over in lpbData; ReadClient delivers the rest.
inline constexpr size_t kPreloadBytes = 48 * 1024;

class ExtensionCall {
 public:
  // body is the whole request body, already gathered.
  ExtensionCall(RequestFacts facts, std::string body);
  ExtensionCall(const ExtensionCall&) = delete;
  ExtensionCall& operator=(const ExtensionCall&) = delete;

  EXTENSION_CONTROL_BLOCK* ecb() { return &ecb_; }

  // The response to send once HttpExtensionProc has returned with result: a redirect,
  // what the extension sent, or, when the call failed and nothing was sent, the host's
  // page for the outcome: 404 for "no-action", 405 (Allow: GET) for
  // "method-not-allowed", 500 otherwise.
  Response Finish(DWORD result);

  // The outcome word the extension left in lpszLogData: letters, digits, ".", "_" and "-",
  // at most 32 of them; empty when it left none or anything else.
  std::string Outcome() const;

 private:
  static ExtensionCall* FromConn(HCONN conn);
  static BOOL GetServerVariable(HCONN conn, char* name, void* buffer, DWORD* size);
  static BOOL WriteClient(HCONN conn, void* buffer, DWORD* bytes, DWORD flags);
  static BOOL ReadClient(HCONN conn, void* buffer, DWORD* size);
  static BOOL ServerSupportFunction(HCONN conn, DWORD request, void* buffer, DWORD* size,
                                    DWORD* data_type);

  BOOL SendResponseHeader(const char* status_text, const char* header_text);
  BOOL SendRedirect(const char* url);
  BOOL TransmitFile(const HSE_TF_INFO* info);

  uint32_t magic_;
  RequestFacts facts_;  // the control block's texts point into it
  std::string body_;
  size_t read_offset_;  // next body byte for ReadClient

  bool header_sent_ = false;
  bool redirected_ = false;
  bool wrote_ = false;
  Response response_;
  EXTENSION_CONTROL_BLOCK ecb_{};
};

}  // namespace lumo::host
