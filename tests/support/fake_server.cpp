/*
 * Builds one EXTENSION_CONTROL_BLOCK from a FakeRequest and points its four callbacks at static
 * members. ConnID carries this, so each callback casts it back to its FakeServer and records what
 * the extension sends into the public fields. A test constructs the server, passes ecb() to the
 * extension, and reads the fields afterwards.
 */
#include "tests/support/fake_server.h"

#include <algorithm>
#include <cstring>

namespace lumo::testing {

FakeServer::FakeServer(FakeRequest request) : request_(std::move(request)) {
  // try_emplace keeps any value the request already set.
  request_.variables.try_emplace("SERVER_PROTOCOL", "HTTP/1.1");
  if (!request_.body.empty()) {
    request_.variables.try_emplace("CONTENT_LENGTH", std::to_string(request_.body.size()));
  }
  // A negative available means the whole body. Reading starts after the handed-over bytes: with a
  // 10-byte body and available 4, lpbData covers bytes 0 to 3 and ReadClient returns bytes 4 to 9.
  size_t available = request_.available < 0 ? request_.body.size()
                                             : static_cast<size_t>(request_.available);
  read_offset_ = available;
  ecb_.cbSize = sizeof ecb_;
  ecb_.dwVersion = (HSE_VERSION_MAJOR << 16) | HSE_VERSION_MINOR;
  ecb_.ConnID = this;
  // These point into request_'s strings, which is one reason copying is deleted; they stay valid
  // while this FakeServer lives.
  ecb_.lpszMethod = request_.method.data();
  ecb_.lpszQueryString = request_.query.data();
  ecb_.lpszPathInfo = request_.path_info.data();
  ecb_.lpszPathTranslated = request_.path_translated.data();
  ecb_.cbTotalBytes = static_cast<DWORD>(request_.body.size());
  ecb_.cbAvailable = static_cast<DWORD>(available);
  ecb_.lpbData = reinterpret_cast<uint8_t*>(request_.body.data());
  ecb_.GetServerVariable = &FakeServer::GetServerVariable;
  ecb_.WriteClient = &FakeServer::WriteClient;
  ecb_.ReadClient = &FakeServer::ReadClient;
  ecb_.ServerSupportFunction = &FakeServer::ServerSupportFunction;
}

// A name that is not present returns 0 and leaves *size alone. A buffer that is too small gets
// *size set to the length plus the terminator and returns 0: "443" with *size 3 sets it to 4.
BOOL FakeServer::GetServerVariable(HCONN conn, char* name, void* buffer, DWORD* size) {
  auto* self = static_cast<FakeServer*>(conn);
  auto it = self->request_.variables.find(name);
  if (it == self->request_.variables.end()) return 0;
  const std::string& value = it->second;
  if (value.size() + 1 > *size) {
    *size = static_cast<DWORD>(value.size() + 1);
    return 0;
  }
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  *size = static_cast<DWORD>(value.size() + 1);
  return 1;
}

// Every call appends its bytes and reports success.
BOOL FakeServer::WriteClient(HCONN conn, void* buffer, DWORD* bytes, DWORD) {
  auto* self = static_cast<FakeServer*>(conn);
  self->body.append(static_cast<const char*>(buffer), *bytes);
  return 1;
}

// n is the smaller of the caller's buffer and what remains. Once the body is used up, the call
// still succeeds but with *size 0.
BOOL FakeServer::ReadClient(HCONN conn, void* buffer, DWORD* size) {
  auto* self = static_cast<FakeServer*>(conn);
  ++self->read_calls;
  const std::string& body = self->request_.body;
  size_t n = std::min<size_t>(*size, body.size() - self->read_offset_);
  std::memcpy(buffer, body.data() + self->read_offset_, n);
  self->read_offset_ += n;
  *size = static_cast<DWORD>(n);
  return 1;
}

// For the header request the status line comes in buffer and the header text in the data_type
// pointer, following the ISAPI convention; a null in either gives an empty string. Any other
// request returns 0.
BOOL FakeServer::ServerSupportFunction(HCONN conn, DWORD request, void* buffer, DWORD*,
                                       DWORD* data_type) {
  auto* self = static_cast<FakeServer*>(conn);
  if (request == HSE_REQ_SEND_RESPONSE_HEADER) {
    ++self->header_calls;
    self->status_text = buffer ? static_cast<const char*>(buffer) : "";
    self->header_text = data_type ? reinterpret_cast<const char*>(data_type) : "";
    return 1;
  }
  if (request == HSE_REQ_SEND_URL_REDIRECT_RESP) {
    ++self->redirect_calls;
    self->redirect_url = static_cast<const char*>(buffer);
    return 1;
  }
  return 0;
}

}  // namespace lumo::testing
