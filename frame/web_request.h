// The request of one server call: its variables by index and its query and content
// fields. Built by the frame for one call, read by one action on one thread, and
// destroyed when the call returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frame/field_list.h"
#include "isapi/httpext.h"
#include "util/datetime.h"

namespace lumo {

enum class TMethodType { mtAny, mtGet, mtPut, mtPost, mtHead };

// The 29 request variables; string, integer and date variables share one index space.
enum RequestVariable : int {
  kMethod, kProtocolVersion, kURL, kQuery, kPathInfo, kPathTranslated, kCacheControl, kDate,
  kAccept, kFrom, kHost, kIfModifiedSince, kReferer, kUserAgent, kContentEncoding, kContentType,
  kContentLength, kContentVersion, kDerivedFrom, kExpires, kTitle, kRemoteAddr, kRemoteHost,
  kScriptName, kServerPort, kContent, kConnection, kCookie, kAuthorization,
};
inline constexpr int kRequestVariableCount = 29;

class TWebRequest {
 public:
  virtual ~TWebRequest() = default;
  TWebRequest(const TWebRequest&) = delete;
  TWebRequest& operator=(const TWebRequest&) = delete;

  // A variable as text; an index outside 0..28 reads as empty text.
  std::string GetStringVariable(int index);
  // The text as a signed decimal integer; -1 for empty text. Throws ConversionError
  // "'TEXT' is not a valid integer value" for anything else.
  int32_t GetIntegerVariable(int index);
  // The text as an HTTP date; -1.0 for empty or unreadable text.
  TDateTime GetDateVariable(int index);

  // A server variable by name; empty when the server cannot supply it.
  virtual std::string GetFieldByName(const std::string& name) = 0;

  std::string Method() { return GetStringVariable(kMethod); }
  std::string Query() { return GetStringVariable(kQuery); }
  std::string PathInfo() { return GetStringVariable(kPathInfo); }
  std::string Host() { return GetStringVariable(kHost); }
  std::string URL() { return GetStringVariable(kURL); }
  int32_t ServerPort() { return GetIntegerVariable(kServerPort); }

  // Built on first use and kept until the request ends; the first use throws
  // UrlDecodeError for a malformed "%" escape.
  const FieldList& QueryFields();
  const FieldList& ContentFields();

  TMethodType MethodType() const { return method_type_; }

 protected:
  TWebRequest() = default;
  // Derived constructors call this once the method can be read.
  void FixMethodType();
  // Control block fields behind the variables that do not come from server variables.
  virtual std::string ControlBlockField(int index) = 0;
  // At most count further body bytes from the server; whatever arrives.
  virtual std::string ReadClient(size_t count) = 0;
  // Body bytes the server accepted in all.
  virtual size_t TotalBodyBytes() = 0;

 private:
  std::optional<FieldList> query_fields_;
  std::optional<FieldList> content_fields_;
  TMethodType method_type_ = TMethodType::mtAny;
};

// The request over a server's extension control block.
class TISAPIRequest : public TWebRequest {
 public:
  explicit TISAPIRequest(EXTENSION_CONTROL_BLOCK* ecb);
  std::string GetFieldByName(const std::string& name) override;
  EXTENSION_CONTROL_BLOCK* ecb() const { return ecb_; }

 protected:
  std::string ControlBlockField(int index) override;
  std::string ReadClient(size_t count) override;
  size_t TotalBodyBytes() override { return ecb_->cbTotalBytes; }

 private:
  EXTENSION_CONTROL_BLOCK* ecb_;
};

}  // namespace lumo
