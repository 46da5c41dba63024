#include "host/server_variables.h"

#include <string_view>

#include "host/ascii.h"

namespace lumo::host {
namespace {

// HTTP_HTTP_*, or HTTP_ followed by a variable of the host's own (HTTP_URL).
bool IsShadowName(const std::map<std::string, std::string>& variables, std::string_view name) {
  std::string_view rest = name.substr(5);
  return rest.starts_with("HTTP_") || variables.contains(std::string(rest));
}

}  // namespace

std::string HeaderVariableName(const std::string& header) {
  std::string name = "HTTP_" + UpperAscii(header);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

std::map<std::string, std::string> BuildServerVariables(const RequestFacts& facts) {
  std::map<std::string, std::string> variables = {
      {"REQUEST_METHOD", facts.method},
      {"SERVER_PROTOCOL", facts.protocol},
      {"QUERY_STRING", facts.raw_query},
      {"URL", facts.url},
      {"SCRIPT_NAME", facts.url},
      {"PATH_INFO", facts.path_info},
      {"PATH_TRANSLATED", facts.path_translated},
      {"CONTENT_TYPE", facts.content_type},
      {"CONTENT_LENGTH", std::to_string(facts.content_length)},
      {"SERVER_NAME", facts.server_name},
      {"SERVER_PORT", std::to_string(facts.server_port)},
      {"SERVER_PORT_SECURE", facts.secure ? "1" : "0"},
      {"HTTPS", facts.secure ? "on" : "off"},
      {"SERVER_SOFTWARE", "lumohost"},
      {"GATEWAY_INTERFACE", "CGI/1.1"},
      {"LOCAL_ADDR", facts.local_addr},
      {"REMOTE_ADDR", facts.remote_addr},
      {"REMOTE_HOST", facts.remote_addr},  // no name look-up
      {"REMOTE_PORT", std::to_string(facts.remote_port)},
  };
  variables["ALL_HTTP"] = "";
  std::vector<std::string> order;  // ALL_HTTP lists headers in the order first seen
  for (const auto& [header, value] : facts.headers) {
    std::string name = HeaderVariableName(header);
    if (IsShadowName(variables, name)) continue;
    auto [it, added] = variables.try_emplace(name, value);
    if (added) {
      order.push_back(name);
    } else {
      it->second += ", " + value;
    }
  }
  std::string all_http;
  for (const std::string& name : order) all_http += name + ":" + variables[name] + "\n";
  variables["ALL_HTTP"] = all_http;
  variables["HTTP_HOST"] = facts.host;
  return variables;
}

}  // namespace lumo::host
