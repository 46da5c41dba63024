// lumohost's configuration file parser, ApplyConfigText. Input: the file's text.
//   Only UsageError escapes, and it names the file and one of the text's lines N, as
//   "FILE:N: ". The lines before N apply cleanly, and the first N lines alone fail with
//   the same message: the lines apply in order and the first bad one stops the file.
//   Cut at a line boundary (the first at or after the middle), the two pieces applied one
//   after the other to the same options give what the whole text gives.
//   A comment line and a blank line put in front change nothing but the line numbers,
//   and neither do CR LF line ends (for a text without CR of its own).
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "host/config_file.h"
#include "host/errors.h"
#include "host/restrictions.h"

namespace {

namespace host = lumo::host;
using lumo::fuzz::Fail;

constexpr std::string_view kFile = "fuzz.conf";

// Every field of the options, as text: two options are alike when their texts are.
std::string Describe(const host::Options& options) {
  std::ostringstream out;
  for (const host::ListenSpec& listener : options.listeners) {
    out << "listen " << listener.text << '|' << listener.address << '|' << listener.port << '|'
        << (listener.reported_port ? static_cast<int>(*listener.reported_port) : -1) << '|'
        << listener.tls << '\n';
  }
  for (const host::MountSpec& mount : options.mounts) {
    out << "mount " << mount.path << '|' << mount.file << '\n';
  }
  auto networks = [&out](const std::vector<host::Network>& list) {
    for (const host::Network& network : list) {
      out << ' ' << host::FormatAddress(network.base) << '/' << network.prefix;
    }
    out << '\n';
  };
  for (const host::Restriction& restriction : options.restrictions) {
    out << "restrict " << restriction.path;
    networks(restriction.networks);
  }
  out << "trusted";
  networks(options.trusted_proxies);
  out << "forwarded-header " << static_cast<int>(options.forwarded_header) << '\n';
  out << options.cert_file << '\n'
      << options.key_file << '\n'
      << options.docroot << '\n'
      << options.threads << ' ' << options.max_connections << ' ' << options.max_body << ' '
      << options.timeout_seconds << ' ' << options.header_timeout_seconds << ' '
      << options.max_connections_per_ip << '\n'
      << options.tls_priorities << '\n'
      << options.access_log << '\n'
      << options.help << options.version << options.check << '\n'
      << options.config_file << '\n'
      << options.health_path << '\n'
      << options.metrics_path << '\n';
  return out.str();
}

// What applying texts one after the other to fresh options gives: the options, or the
// refusal's line number and its reason (the message after "FILE:N: "), the line counted
// from the start of the first text.
struct Outcome {
  std::string options;  // Describe's text when accepted
  std::size_t line = 0;  // 0 when accepted
  std::string reason;
};

// The number of lines ApplyConfigText counts in text: a final line without a line end
// counts, an empty one after the last line end does not.
std::size_t LineCount(std::string_view text) {
  const auto ends = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return ends + (text.empty() || text.back() == '\n' ? 0 : 1);
}

Outcome Apply(std::initializer_list<std::string_view> texts) {
  host::Options options;
  std::size_t lines_before = 0;
  for (std::string_view text : texts) {
    try {
      host::ApplyConfigText(options, std::string(kFile), text);
    } catch (const host::UsageError& error) {
      const std::string_view message = error.what();
      const std::string prefix = std::string(kFile) + ":";
      if (!message.starts_with(prefix)) Fail("a refusal that does not name the file");
      const std::string_view rest = message.substr(prefix.size());
      std::size_t line = 0;
      const auto [end, problem] = std::from_chars(rest.data(), rest.data() + rest.size(), line);
      const std::string_view after(end, static_cast<std::size_t>(rest.data() + rest.size() - end));
      if (problem != std::errc() || !after.starts_with(": ")) {
        Fail("a refusal that does not name a line as FILE:N: ");
      }
      if (line == 0 || line > LineCount(text)) Fail("a refusal names a line the text does not have");
      return {"", lines_before + line, std::string(after.substr(2))};
    }
    lines_before += LineCount(text);
  }
  return {Describe(options), 0, ""};
}

bool operator==(const Outcome& a, const Outcome& b) {
  return a.options == b.options && a.line == b.line && a.reason == b.reason;
}

// Where line `line` (1-based) of text begins.
std::size_t LineStart(std::string_view text, std::size_t line) {
  std::size_t at = 0;
  for (std::size_t n = 1; n < line; ++n) at = text.find('\n', at) + 1;
  return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = lumo::fuzz::AsText(data, size);
  const Outcome whole = Apply({text});

  if (whole.line != 0) {
    const std::size_t start = LineStart(text, whole.line);
    if (Apply({text.substr(0, start)}).line != 0) Fail("a line before the refused one fails");
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (!(Apply({text.substr(0, end)}) == whole)) {
      Fail("the lines up to the refused one fail otherwise");
    }
  }

  // A byte order mark counts on the first line only: not where the second piece begins.
  const std::size_t cut = std::min(text.find('\n', text.size() / 2), text.size());
  const std::size_t after_cut = std::min(cut + 1, text.size());
  if (!text.substr(after_cut).starts_with("\xEF\xBB\xBF") &&
      !(Apply({text.substr(0, after_cut), text.substr(after_cut)}) == whole)) {
    Fail("the text in two pieces gives another outcome");
  }

  if (!text.starts_with("\xEF\xBB\xBF")) {
    Outcome commented = Apply({"# a comment\n\n" + std::string(text)});
    if (commented.line != 0) {
      if (commented.line <= 2) Fail("a comment or a blank line is refused");
      commented.line -= 2;
    }
    if (!(commented == whole)) Fail("a comment and a blank line in front change the outcome");
  }

  if (text.find('\r') == std::string_view::npos) {
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    if (!(Apply({crlf}) == whole)) Fail("CR LF line ends change the outcome");
  }
  return 0;
}
