// A tiny extension for the host's tests, written directly against isapi/httpext.h and
// isapi/extension_metrics.h.
// Its path info picks what it does:
//   "" or /echo     every control block field and server variable of interest, as JSON
//   /sizes          checks GetServerVariable's size rules; "ok" or what went wrong
//   /slow?ms=N      sleeps N ms (default 500), then reports the most calls seen at once
//   /running        how many /slow calls are sleeping now
//   /hold?PATH      waits until the file PATH exists (at most two minutes), then "held"
//   /big            reads the whole body (lpbData, then ReadClient) and reports it
//   /error          returns HSE_STATUS_ERROR having sent nothing
//   /error-sent     sends its own 503 page, then returns HSE_STATUS_ERROR
//   /header         404 with an extra header and a wrong Content-Length, body in two writes
//   /header-bad     tries refused header and redirect calls, reports which were refused
//   /redirect?URL   asks for a redirect to the raw query
//   /redirect-crlf  asks for a redirect to a URL with CR LF (sent encoded)
//   /no-header      writes a body without any header call
//   /throw?KIND     throws out of HttpExtensionProc: a std::runtime_error ("std"), an int
//                   ("int"), or a std::runtime_error once it has sent a 200 header and
//                   the body "partial" ("after-header")
//   /metrics-mode?M how GetExtensionMetrics answers from now on (MetricsText below)
// Environment: LUMO_TEST_EXT_FAIL_VERSION makes GetExtensionVersion fail;
// LUMO_TEST_EXT_TERMINATE_FILE names a file that TerminateExtension appends to.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "isapi/extension_metrics.h"
#include "isapi/httpext.h"


#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<int> g_running{0};
std::atomic<int> g_most_running{0};
std::atomic<int> g_metrics_calls{0};
std::mutex g_metrics_mutex;
std::string g_metrics_mode = "good";  // guarded by g_metrics_mutex

std::string MetricsMode() {
  std::lock_guard lock(g_metrics_mutex);
  return g_metrics_mode;
}

std::string Variable(EXTENSION_CONTROL_BLOCK* ecb, const char* name, bool* found = nullptr) {
  DWORD size = 0;
  std::string name_copy(name);
  // Ask for the size first, as the interface allows.
  if (ecb->GetServerVariable(ecb->ConnID, name_copy.data(), nullptr, &size) || size == 0) {
    if (found != nullptr) *found = false;
    return "";
  }
  std::vector<char> buffer(size);
  if (!ecb->GetServerVariable(ecb->ConnID, name_copy.data(), buffer.data(), &size)) {
    if (found != nullptr) *found = false;
    return "";
  }
  if (found != nullptr) *found = true;
  return std::string(buffer.data(), size - 1);
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool SendHeader(EXTENSION_CONTROL_BLOCK* ecb, const char* status, const char* headers) {
  std::string status_copy(status);
  std::string headers_copy(headers);
  DWORD size = static_cast<DWORD>(status_copy.size());
  return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, status_copy.data(),
                                    &size, reinterpret_cast<DWORD*>(headers_copy.data()));
}

bool Redirect(EXTENSION_CONTROL_BLOCK* ecb, const std::string& url) {
  std::string copy(url);
  return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP, copy.data(),
                                    nullptr, nullptr);
}

bool Write(EXTENSION_CONTROL_BLOCK* ecb, const std::string& text) {
  std::string copy(text);
  DWORD size = static_cast<DWORD>(copy.size());
  return ecb->WriteClient(ecb->ConnID, copy.data(), &size, HSE_IO_SYNC);
}

DWORD Answer(EXTENSION_CONTROL_BLOCK* ecb, const std::string& body,
             const char* type = "application/json") {
  std::string headers = std::string("Content-Type: ") + type + "\r\n\r\n";
  SendHeader(ecb, "200 OK", headers.c_str());
  Write(ecb, body);
  return HSE_STATUS_SUCCESS;
}

DWORD Echo(EXTENSION_CONTROL_BLOCK* ecb) {
  static const char* const kNames[] = {"URL",          "SCRIPT_NAME",        "SERVER_PROTOCOL",
                                       "SERVER_PORT",  "SERVER_PORT_SECURE", "HTTPS",
                                       "SERVER_NAME",  "REMOTE_ADDR",        "REMOTE_HOST",
                                       "CONTENT_TYPE", "CONTENT_LENGTH",     "REQUEST_METHOD",
                                       "QUERY_STRING", "PATH_INFO",          "PATH_TRANSLATED",
                                       "HTTP_HOST",    "HTTP_X_TEST_HEADER", "HTTP_USER_AGENT",
                                       "ALL_HTTP"};
  std::string body = "{";
  body += "\"lpszMethod\": " + Json(ecb->lpszMethod);
  body += ", \"lpszQueryString\": " + Json(ecb->lpszQueryString);
  body += ", \"lpszPathInfo\": " + Json(ecb->lpszPathInfo);
  body += ", \"lpszPathTranslated\": " + Json(ecb->lpszPathTranslated);
  body += ", \"lpszContentType\": " + Json(ecb->lpszContentType);
  body += ", \"cbTotalBytes\": " + std::to_string(ecb->cbTotalBytes);
  body += ", \"cbAvailable\": " + std::to_string(ecb->cbAvailable);
  body += ", \"variables\": {";
  bool first = true;
  for (const char* name : kNames) {
    bool found = false;
    std::string value = Variable(ecb, name, &found);
    if (!found) continue;
    body += std::string(first ? "" : ", ") + Json(name) + ": " + Json(value);
    first = false;
  }
  body += "}}";
  return Answer(ecb, body);
}

DWORD Sizes(EXTENSION_CONTROL_BLOCK* ecb) {
  char name[] = "URL";
  std::string url = Variable(ecb, "URL");
  DWORD needed = static_cast<DWORD>(url.size() + 1);
  std::string problems;
  DWORD size = 0;
  if (ecb->GetServerVariable(ecb->ConnID, name, nullptr, &size) || size != needed) {
    problems += "size query; ";
  }
  std::vector<char> buffer(needed + 8, 'x');
  size = needed - 1;  // one byte short: the terminating zero does not fit
  if (ecb->GetServerVariable(ecb->ConnID, name, buffer.data(), &size) || size != needed) {
    problems += "short buffer; ";
  }
  size = needed;
  if (!ecb->GetServerVariable(ecb->ConnID, name, buffer.data(), &size) || size != needed ||
      std::string(buffer.data()) != url) {
    problems += "exact buffer; ";
  }
  char unknown[] = "NO_SUCH_VARIABLE";
  size = static_cast<DWORD>(buffer.size());
  if (ecb->GetServerVariable(ecb->ConnID, unknown, buffer.data(), &size)) problems += "unknown; ";
  return Answer(ecb, problems.empty() ? "ok" : problems, "text/plain");
}

DWORD Slow(EXTENSION_CONTROL_BLOCK* ecb) {
  int ms = 500;
  if (std::strncmp(ecb->lpszQueryString, "ms=", 3) == 0) ms = std::atoi(ecb->lpszQueryString + 3);
  int now = ++g_running;
  int most = g_most_running.load();
  while (now > most && !g_most_running.compare_exchange_weak(most, now)) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  --g_running;
  return Answer(ecb, "{\"slept\": " + std::to_string(ms) +
                         ", \"most_at_once\": " + std::to_string(g_most_running.load()) + "}");
}

DWORD Hold(EXTENSION_CONTROL_BLOCK* ecb) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  std::error_code unreadable;
  while (!std::filesystem::exists(ecb->lpszQueryString, unreadable) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Answer(ecb, "held", "text/plain");
}

DWORD Big(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string body(reinterpret_cast<const char*>(ecb->lpbData), ecb->cbAvailable);
  int reads = 0;
  while (body.size() < ecb->cbTotalBytes) {
    char chunk[10000];
    DWORD size = sizeof chunk;
    if (!ecb->ReadClient(ecb->ConnID, chunk, &size) || size == 0) break;
    body.append(chunk, size);
    ++reads;
  }
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (char c : body) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return Answer(ecb, "{\"total\": " + std::to_string(ecb->cbTotalBytes) +
                         ", \"available\": " + std::to_string(ecb->cbAvailable) +
                         ", \"received\": " + std::to_string(body.size()) +
                         ", \"reads\": " + std::to_string(reads) + ", \"fnv1a\": \"" + hex + "\"}");
}

DWORD HeaderBad(EXTENSION_CONTROL_BLOCK* ecb) {
  struct Case {
    const char* status;
    const char* headers;
  };
  static const Case kRefused[] = {
      {"abc", "Content-Type: text/plain\r\n\r\n"},
      {"99 Low", "Content-Type: text/plain\r\n\r\n"},
      {"600 High", "Content-Type: text/plain\r\n\r\n"},
      {"200 OK", "X-A: 1\nX-B: 2\r\n\r\n"},
      {"200 OK", "X-A: 1\rX-B: 2\r\n\r\n"},
      {"200 OK", "X-A 1\r\n\r\n"},
      {"200 OK", "X-A:1\r\n\r\n"},
      {"200 OK", "Bad Name: 1\r\n\r\n"},
  };
  std::string results = "[";
  for (const Case& c : kRefused) {
    results += std::string(results.size() > 1 ? ", " : "") +
               (SendHeader(ecb, c.status, c.headers) ? "false" : "true");
  }
  DWORD size = 0;
  bool unknown = ecb->ServerSupportFunction(ecb->ConnID, 999, nullptr, &size, nullptr);
  results += std::string(", ") + (unknown ? "false" : "true");
  bool good = SendHeader(ecb, "200 OK", "Content-Type: application/json\r\n\r\n");
  bool second = SendHeader(ecb, "200 OK", "Content-Type: text/plain\r\n\r\n");
  bool redirect = Redirect(ecb, "/elsewhere");
  Write(ecb, "{\"refused\": " + results + "], \"good\": " + (good ? "true" : "false") +
                 ", \"second_refused\": " + (second ? "false" : "true") +
                 ", \"redirect_refused\": " + (redirect ? "false" : "true") + "}");
  return HSE_STATUS_SUCCESS;
}

// GetExtensionMetrics in the mode /metrics-mode set: "good" (the first) one family that
// counts the calls; "large" that and a family larger than a first buffer; and what the
// host must leave out whole: "no-newline", "oversize" (TRUE with a size past the buffer),
// "unterminated" (TRUE, no terminating zero), "refuses" (FALSE, no size asked), "endless"
// (always a byte more), "throws", "host-family" (a family of the host's), "stray-sample"
// (a sample of another family).
BOOL Metrics(char* buffer, DWORD* size) {
  const std::string mode = MetricsMode();
  std::string text = "# HELP lumotest_metrics_calls_total Calls of GetExtensionMetrics.\n"
                     "# TYPE lumotest_metrics_calls_total counter\n"
                     "lumotest_metrics_calls_total " + std::to_string(++g_metrics_calls) + "\n";
  if (mode == "throws") throw std::runtime_error("metrics");
  if (mode == "refuses") return false;
  if (mode == "endless") {
    *size += 1;
    return false;
  }
  if (mode == "large") {
    text += "# HELP lumotest_padding Many samples.\n# TYPE lumotest_padding gauge\n";
    for (int i = 0; i < 2000; ++i) text += "lumotest_padding{n=\"" + std::to_string(i) + "\"} 1\n";
  }
  if (mode == "no-newline") text.pop_back();
  if (mode == "host-family") {
    text += "# HELP lumohost_requests_total Again.\n# TYPE lumohost_requests_total counter\n";
  }
  if (mode == "stray-sample") text += "lumohost_connections_open 7\n";
  const auto needed = static_cast<DWORD>(text.size() + 1);
  if (*size < needed) {
    *size = needed;
    return false;
  }
  std::memcpy(buffer, text.c_str(), needed);
  if (mode == "unterminated") buffer[text.size()] = '\n';
  *size = mode == "oversize" ? *size + 1 : needed;
  return true;
}

DWORD Handle(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string path = ecb->lpszPathInfo;
  if (path == "/metrics-mode") {
    std::lock_guard lock(g_metrics_mutex);
    g_metrics_mode = ecb->lpszQueryString;
    return Answer(ecb, "ok", "text/plain");
  }
  if (path.empty() || path == "/echo" || path.starts_with("/echo/")) return Echo(ecb);
  if (path == "/sizes") return Sizes(ecb);
  if (path == "/slow") return Slow(ecb);
  if (path == "/running") return Answer(ecb, "{\"running\": " + std::to_string(g_running) + "}");
  if (path == "/hold") return Hold(ecb);
  if (path == "/big") return Big(ecb);
  if (path == "/error") return HSE_STATUS_ERROR;
  if (path == "/outcome" || path == "/unhandled") {
    // The query as the outcome word; "/unhandled" fails without an answer, as a frame does
    // when no action takes the request.
    std::snprintf(ecb->lpszLogData, HSE_LOG_BUFFER_LEN, "%s", ecb->lpszQueryString);
    return path == "/outcome" ? Answer(ecb, "{}") : HSE_STATUS_ERROR;
  }
  if (path == "/error-sent") {
    SendHeader(ecb, "503 Custom Busy", "Content-Type: text/plain\r\n\r\n");
    Write(ecb, "busy");
    return HSE_STATUS_ERROR;
  }
  if (path == "/header") {
    ecb->dwHttpStatusCode = 404;
    SendHeader(ecb, "404 Custom Missing",
               "Content-Type: text/plain\r\nX-Test: yes\r\nContent-Length: 999\r\n\r\n");
    Write(ecb, "abc");
    Write(ecb, "def");
    return HSE_STATUS_SUCCESS;
  }
  if (path == "/header-bad") return HeaderBad(ecb);
  if (path == "/redirect") {
    if (!Redirect(ecb, ecb->lpszQueryString)) return Answer(ecb, "refused", "text/plain");
    return HSE_STATUS_SUCCESS;
  }
  if (path == "/redirect-crlf") {
    if (!Redirect(ecb, "/x\r\nSet-Cookie: a=b")) return Answer(ecb, "refused", "text/plain");
    return HSE_STATUS_SUCCESS;
  }
  if (path == "/no-header") {
    Write(ecb, "raw body");
    return HSE_STATUS_SUCCESS;
  }
  if (path == "/throw") {
    const std::string kind = ecb->lpszQueryString;
    if (kind == "int") throw 42;
    if (kind == "after-header") {
      SendHeader(ecb, "200 OK", "Content-Type: text/plain\r\n\r\n");
      Write(ecb, "partial");
    }
    throw std::runtime_error("thrown by the test extension: " + kind);
  }
  return HSE_STATUS_ERROR;
}

}  // namespace

EXPORT BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  if (std::getenv("LUMO_TEST_EXT_FAIL_VERSION") != nullptr) return false;
  version->dwExtensionVersion = (HSE_VERSION_MAJOR << 16) | HSE_VERSION_MINOR;
  std::snprintf(version->lpszExtensionDesc, HSE_MAX_EXT_DLL_NAME_LEN, "lumohost test extension");
  return true;
}

EXPORT DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) { return Handle(ecb); }

EXPORT BOOL GetExtensionMetrics(char* buffer, DWORD* size) { return Metrics(buffer, size); }
static_assert(std::is_same_v<decltype(&GetExtensionMetrics), GetExtensionMetricsFn>);

EXPORT BOOL TerminateExtension(DWORD) {
  if (const char* file = std::getenv("LUMO_TEST_EXT_TERMINATE_FILE")) {
    if (FILE* out = std::fopen(file, "a")) {
      std::fprintf(out, "terminated running=%d\n", g_running.load());
      std::fclose(out);
    }
  }
  return true;
}
