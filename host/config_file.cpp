#include "host/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/ascii.h"
#include "host/errors.h"

namespace lumo::host {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr size_t kMaxConfigBytes = 1024 * 1024;

bool HoldsControlCharacter(std::string_view text) {
  for (unsigned char c : BytesOf(text)) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

// Why the line "name value" cannot be applied, or empty text when it can. Checks what
// ApplyOption would not: the form of the line and the options of the command line only.
std::string FormProblem(std::string_view line, std::string_view name, std::string_view value) {
  if (HoldsControlCharacter(line)) return "the line holds a control character";
  if (name.starts_with('-')) {
    const size_t bare = name.find_first_not_of('-');
    if (bare == std::string_view::npos) return "unknown option \"" + std::string(name) + "\"";
    return "write the option's name without dashes: \"" + std::string(name.substr(bare)) + "\"";
  }
  if (name.find('=') != std::string_view::npos) {
    return "expected the option's name, a space and its value, got \"" + std::string(line) +
           "\"";
  }
  if (name == "config") return "a configuration file cannot name another one";
  if (IsFlag("--" + std::string(name))) {
    return "\"" + std::string(name) + "\" belongs on the command line";
  }
  if (!TakesValue("--" + std::string(name))) {
    return "unknown option \"" + std::string(name) + "\"";
  }
  if (value.empty()) return "\"" + std::string(name) + "\" needs a value";
  return {};
}

// The value written in double quotes that quoted begins with: the text up to the
// closing quote, where \" stands for " and \\ for \. Sets problem when the closing quote is
// missing, when a \ comes before any other character, or when more than a comment
// follows.
std::string QuotedValue(std::string_view quoted, std::string& problem) {
  std::string value;
  for (size_t i = 1; i < quoted.size(); ++i) {
    if (quoted[i] == '"') {
      const std::string_view after = TrimBlanks(quoted.substr(i + 1));
      if (!after.empty() && after.front() != '#') {
        problem = "only a comment may follow a quoted value, got \"" + std::string(after) + "\"";
      }
      return value;
    }
    if (quoted[i] == '\\') {
      if (i + 1 == quoted.size() || (quoted[i + 1] != '"' && quoted[i + 1] != '\\')) {
        problem = "in a quoted value \\ may only come before \" or \\";
        return {};
      }
      ++i;
    }
    value += quoted[i];
  }
  problem = "the quoted value has no closing \"";
  return {};
}

// The value after an option's name, blanks around it dropped: quoted when it begins with
// a double quote (QuotedValue), else the rest of the line up to a "#" that follows a
// blank (a comment).
std::string ValueOf(std::string_view rest, std::string& problem) {
  rest = TrimBlanks(rest);
  if (rest.starts_with('"')) return QuotedValue(rest, problem);
  for (size_t hash = rest.find('#'); hash != std::string_view::npos; hash = rest.find('#', hash + 1)) {
    // At 0 the "#" follows the blanks after the option's name.
    if (hash == 0 || kBlanks.find(rest[hash - 1]) != std::string_view::npos) {
      return std::string(TrimBlanks(rest.substr(0, hash)));
    }
  }
  return std::string(rest);
}

// The file's text: a regular file of at most kMaxConfigBytes. Opened without waiting, so
// that a FIFO or a device is refused rather than read from for ever.
std::string ReadConfigFile(const std::string& path) {
  const std::string shown = "--config " + path;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw UsageError(ErrnoText(shown, errno));
  std::string problem;
  std::string text;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    problem = ErrnoText(shown, errno);
  } else if (S_ISDIR(st.st_mode)) {
    problem = shown + " is a folder";
  } else if (!S_ISREG(st.st_mode)) {
    problem = shown + " is not a regular file";
  } else {
    // A file that grows while it is read is cut one byte past the limit.
    char buffer[65536];
    while (text.size() <= kMaxConfigBytes) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) problem = ErrnoText(shown, errno);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  if (problem.empty() && text.size() > kMaxConfigBytes) problem = shown + " is larger than 1 MiB";
  if (!problem.empty()) throw UsageError(problem);
  return text;
}

// Drops the file's listeners, of both kinds, for those of the command line; without a
// TLS listener among these, the file's TLS settings go too, since nothing uses them.
void ForgetListeners(Options& options, const Options& command_line) {
  options.listeners.clear();
  const bool tls = std::any_of(command_line.listeners.begin(), command_line.listeners.end(),
                               [](const ListenSpec& listener) { return listener.tls; });
  if (tls) return;
  options.cert_file.clear();
  options.key_file.clear();
  options.tls_priorities.clear();
}

}  // namespace

void ApplyConfigText(Options& options, const std::string& file_name, std::string_view text) {
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    auto where = [&] { return file_name + ":" + std::to_string(number) + ": "; };
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) {
      throw UsageError(where() + "begins with a byte order mark: save the file without one");
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = TrimBlanks(line);
    if (line.empty() || line.front() == '#') continue;
    size_t blank = std::min(line.find_first_of(kBlanks), line.size());
    std::string_view name = line.substr(0, blank);
    std::string problem;
    const std::string value = ValueOf(line.substr(blank), problem);
    if (problem.empty()) problem = FormProblem(line, name, value);
    if (!problem.empty()) throw UsageError(where() + problem);
    try {
      ApplyOption(options, "--" + std::string(name), value);
    } catch (const UsageError& error) {
      throw UsageError(where() + error.what());
    }
  }
}

Options LoadOptions(const std::vector<std::string>& args) {
  // The command line alone first: its own mistakes, --help and where the file is.
  Options command_line;
  ApplyArguments(command_line, args);
  if (command_line.help || command_line.version || command_line.config_file.empty()) {
    return ParseOptions(args);
  }
  Options options;
  ApplyConfigText(options, command_line.config_file, ReadConfigFile(command_line.config_file));
  if (!command_line.listeners.empty()) ForgetListeners(options, command_line);
  ApplyArguments(options, args);
  FinishOptions(options);
  return options;
}

}  // namespace lumo::host
