/*
 * Builds server variables on demand from a RequestFacts snapshot. ServerVariable answers HTTP_HOST
 * first, then the fixed names in kHostVariables, then ALL_HTTP, and lastly any other HTTP_ name by
 * joining the values of the matching headers. IsShadowName hides, in both the single lookup and
 * ALL_HTTP, the header names that would collide with a host variable or repeat HTTP_. Nothing is
 * cached: each call walks the table and the headers again.
 */
#include "host/server_variables.h"

#include <algorithm>
#include <iterator>

#include "common/ascii.h"

namespace lumo::host {
namespace {

// The value function takes no captures, so plain lambdas convert to it and the table can be
// constexpr.
struct HostVariable {
  std::string_view name;
  std::string (*value)(const RequestFacts&);
};

// Numbers are written as decimal text, so a content_length of 0 gives "0".
constexpr HostVariable kHostVariables[] = {
    {"REQUEST_METHOD", [](const RequestFacts& f) { return f.method; }},
    {"SERVER_PROTOCOL", [](const RequestFacts& f) { return f.protocol; }},
    {"QUERY_STRING", [](const RequestFacts& f) { return f.raw_query; }},
    {"URL", [](const RequestFacts& f) { return f.url; }},
    {"SCRIPT_NAME", [](const RequestFacts& f) { return f.url; }},
    {"PATH_INFO", [](const RequestFacts& f) { return f.path_info; }},
    {"PATH_TRANSLATED", [](const RequestFacts& f) { return f.path_translated; }},
    {"CONTENT_TYPE", [](const RequestFacts& f) { return f.content_type; }},
    {"CONTENT_LENGTH", [](const RequestFacts& f) { return std::to_string(f.content_length); }},
    {"SERVER_NAME", [](const RequestFacts& f) { return f.server_name; }},
    {"SERVER_PORT", [](const RequestFacts& f) { return std::to_string(f.server_port); }},
    {"SERVER_PORT_SECURE", [](const RequestFacts& f) { return std::string(f.secure ? "1" : "0"); }},
    {"HTTPS", [](const RequestFacts& f) { return std::string(f.secure ? "on" : "off"); }},
    {"SERVER_SOFTWARE", [](const RequestFacts&) { return std::string("lumohost"); }},
    {"GATEWAY_INTERFACE", [](const RequestFacts&) { return std::string("CGI/1.1"); }},
    {"LOCAL_ADDR", [](const RequestFacts& f) { return f.local_addr; }},
    {"REMOTE_ADDR", [](const RequestFacts& f) { return f.remote_addr; }},
    {"REMOTE_HOST", [](const RequestFacts& f) { return f.remote_addr; }},  // no name look-up
    {"REMOTE_PORT", [](const RequestFacts& f) { return std::to_string(f.remote_port); }},
};

const HostVariable* FindHostVariable(std::string_view name) {
  auto it = std::find_if(std::begin(kHostVariables), std::end(kHostVariables),
                         [&](const HostVariable& v) { return v.name == name; });
  return it == std::end(kHostVariables) ? nullptr : it;
}

// HTTP_HTTP_*, or HTTP_ followed by a variable of the host's own (HTTP_URL).
bool IsShadowName(std::string_view name) {
  // Every caller passes a name beginning with "HTTP_", so the five bytes skipped are that prefix:
  // "HTTP_URL" leaves "URL", which is in the table.
  std::string_view rest = name.substr(5);
  return rest.starts_with("HTTP_") || rest == "ALL_HTTP" || FindHostVariable(rest) != nullptr;
}

// The header variables that are not left out, each with its values joined, in the order
// their names were first received.
std::vector<std::pair<std::string, std::string>> HeaderVariables(const RequestFacts& facts) {
  std::vector<std::pair<std::string, std::string>> variables;
  for (const auto& [header, value] : facts.headers) {
    std::string name = HeaderVariableName(header);
    if (IsShadowName(name)) continue;
    // The linear search keeps first-seen order: "Accept: a" then "accept: b" both map to
    // HTTP_ACCEPT and give one entry, "a, b".
    auto it = std::find_if(variables.begin(), variables.end(),
                           [&](const auto& v) { return v.first == name; });
    if (it == variables.end()) {
      variables.emplace_back(std::move(name), value);
    } else {
      it->second += ", " + value;
    }
  }
  return variables;
}

}  // namespace

std::string HeaderVariableName(const std::string& header) {
  std::string name = "HTTP_" + UpperAscii(header);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

std::optional<std::string> ServerVariable(const RequestFacts& facts, std::string_view name) {
  // Checked before anything else, so a received "Host:" header never replaces facts.host here.
  if (name == "HTTP_HOST") return facts.host;
  if (const HostVariable* variable = FindHostVariable(name)) return variable->value(facts);
  if (name == "ALL_HTTP") {
    std::string all_http;
    for (const auto& [header, value] : HeaderVariables(facts)) all_http += header + ":" + value + "\n";
    return all_http;
  }
  // A shadowed name is refused before the scan, so HTTP_URL stays empty even after a "Url:" header
  // arrived.
  if (!name.starts_with("HTTP_") || IsShadowName(name)) return std::nullopt;
  std::optional<std::string> joined;
  for (const auto& [header, value] : facts.headers) {
    if (HeaderVariableName(header) != name) continue;
    // The first match is taken as it is and later ones are appended after ", "; with no match the
    // result stays empty.
    joined = joined ? *joined + ", " + value : value;
  }
  return joined;
}

}  // namespace lumo::host
