/*
 * Tests the command-line parser, its option table and the documents that describe the options.
 * ParseOptions turns arguments into Options and throws UsageError on anything it refuses.
 * OptionTable lists each option's name, value placeholder, help text and apply function, and
 * ApplyArguments and ApplyOption apply arguments to an existing Options. The last tests read the
 * manual page source and two Markdown files from the source tree, and check that each option in
 * the table appears there with its value written as --help writes it.
 */
#include "host/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

#include "host/about.h"
#include "host/errors.h"

namespace lumo::host {
namespace {

// With no arguments there is a single plain listener on the loopback address, 32 threads and a
// body limit of 1 MiB.
TEST(ParseOptionsTest, Defaults) {
  Options options = ParseOptions({});
  ASSERT_EQ(options.listeners.size(), 1u);
  EXPECT_EQ(options.listeners[0].address, "127.0.0.1");
  EXPECT_EQ(options.listeners[0].port, 8080);
  EXPECT_FALSE(options.listeners[0].tls);
  EXPECT_EQ(options.threads, 32u);
  EXPECT_EQ(options.max_body, 1024u * 1024u);
  EXPECT_TRUE(options.mounts.empty());
  EXPECT_FALSE(options.help);
}

TEST(ParseOptionsTest, EveryOption) {
  // Values come either as the next argument or after "=". Repeated --listen and --trusted-proxy
  // options add up rather than replace each other.
  Options options =
      ParseOptions({"--listen",     "0.0.0.0:80",  "--listen=127.0.0.1:8080@443",
                    "--tls-listen", "[::1]:8443",  "--cert",
                    "c.pem",        "--key=k.pem", "--docroot",
                    "www",          "--mount",     "//scripts//lumoweb.dll/=build/lumoweb.so",
                    "--threads",    "8",           "--max-connections",
                    "99",           "--max-body",  "5000",
                    "--timeout",    "7",           "--access-log",
                    "a.log",        "--restrict",  "/Scripts/lumoweb.dll/info=127.0.0.0/8,::1",
                    "--header-timeout", "3",       "--max-connections-per-ip",
                    "5",            "--tls-priorities", "NORMAL",
                    "--trusted-proxy", "10.0.0.0/8,::1", "--trusted-proxy", "192.168.1.1"});
  // Listeners keep the order given, so the TLS one is last here, and "@443" sets only the reported
  // port.
  ASSERT_EQ(options.listeners.size(), 3u);
  EXPECT_EQ(options.listeners[0].address, "0.0.0.0");
  EXPECT_EQ(options.listeners[0].port, 80);
  EXPECT_FALSE(options.listeners[0].reported_port);
  EXPECT_EQ(options.listeners[1].port, 8080);
  EXPECT_EQ(options.listeners[1].reported_port, 443);
  EXPECT_EQ(options.listeners[2].address, "::1");
  EXPECT_EQ(options.listeners[2].port, 8443);
  EXPECT_TRUE(options.listeners[2].tls);
  EXPECT_EQ(options.cert_file, "c.pem");
  EXPECT_EQ(options.key_file, "k.pem");
  EXPECT_EQ(options.docroot, "www");
  ASSERT_EQ(options.mounts.size(), 1u);
  // Repeated slashes collapse and the trailing slash is dropped, but letter case is kept.
  EXPECT_EQ(options.mounts[0].path, "/scripts/lumoweb.dll");
  EXPECT_EQ(options.mounts[0].file, "build/lumoweb.so");
  EXPECT_EQ(options.threads, 8u);
  EXPECT_EQ(options.max_connections, 99u);
  EXPECT_EQ(options.max_body, 5000u);
  EXPECT_EQ(options.timeout_seconds, 7u);
  EXPECT_EQ(options.header_timeout_seconds, 3u);
  EXPECT_EQ(options.max_connections_per_ip, 5u);
  EXPECT_EQ(options.tls_priorities, "NORMAL");
  // Two networks come from the comma list and one from the repeated option.
  EXPECT_EQ(options.trusted_proxies.size(), 3u);
  EXPECT_EQ(options.access_log, "a.log");
  ASSERT_EQ(options.restrictions.size(), 1u);
  // The restricted path is kept exactly as written, capitals included.
  EXPECT_EQ(options.restrictions[0].path, "/Scripts/lumoweb.dll/info");
  EXPECT_EQ(options.restrictions[0].networks.size(), 2u);
}

TEST(ParseOptionsTest, HelpVersionAndConfig) {
  EXPECT_TRUE(ParseOptions({"--help"}).help);
  EXPECT_TRUE(ParseOptions({"-h"}).help);
  EXPECT_TRUE(ParseOptions({"--check"}).check);
  // --version answers even beside options that would fail the final checks.
  EXPECT_TRUE(ParseOptions({"--cert", "c.pem", "--version"}).version);
  EXPECT_EQ(ParseOptions({"--config=/etc/lumoweb/lumohost.conf"}).config_file,
            "/etc/lumoweb/lumohost.conf");
}

TEST(ParseOptionsTest, RefusesBadCommandLines) {
  // Besides syntax errors, these cases show the cross-checks. --tls-priorities alone is refused,
  // though EveryOption accepts it beside a TLS listener, cert and key. A TLS listener needs both
  // files, and the files need a TLS listener. IPv6 needs brackets to carry a port. Two mounts that
  // normalise to the same path clash, and --mount-limit must name a mounted path.
  const std::vector<std::vector<std::string>> kBad = {
      {"--nonsense"},
      {"listen"},
      {"--threads"},
      {"--threads", "0"},
      {"--threads", "-1"},
      {"--threads", "8x"},
      {"--threads="},
      {"--threads", "33"},
      {"--header-timeout", "0"},
      {"--max-connections-per-ip", "0"},
      {"--tls-priorities", "NORMAL"},
      {"--trusted-proxy", "10.0.0.0/33"},
      {"--trusted-proxy", "proxy.example"},
      {"--max-body", "99999999999"},
      {"--listen", "127.0.0.1"},
      {"--listen", ":80"},
      {"--listen", "::1:80"},
      {"--listen", "[::1]80"},
      {"--listen", "127.0.0.1:65536"},
      {"--listen", "127.0.0.1:80@0"},
      {"--listen", "127.0.0.1:80@x"},
      {"--tls-listen", "127.0.0.1:443"},
      {"--tls-listen", "127.0.0.1:443", "--cert", "c.pem"},
      {"--cert", "c.pem", "--key", "k.pem"},
      {"--mount", "/a"},
      {"--mount", "a=b.so"},
      {"--mount", "/=b.so"},
      {"--mount", "/../a=b.so"},
      {"--mount", "/a=x.so", "--mount", "/a/=y.so"},
      {"--mount", "/a = x.so"},
      {"--mount", "/a= x.so"},
      {"--mount-limit", "/a=0", "--mount", "/a=x.so"},
      {"--mount-limit", "/b=4", "--mount", "/a=x.so"},  // nothing mounted there
      {"--client-limit", "0"},
      {"--body-timeout", "0"},
      {"--restrict", "/a"},
      {"--restrict", "/a=10.0.0.0/8,"},
      {"--restrict", "/a=10.0.0.0/8,bad"},
      {"--restrict", "a=10.0.0.0/8"},
      {"--config"},
      {"--version=1"},
  };
  for (const auto& args : kBad) {
    std::string joined;
    for (const auto& arg : args) joined += arg + " ";
    SCOPED_TRACE(joined);
    EXPECT_THROW(ParseOptions(args), UsageError);
  }
  // The message quotes the argument as given, so the blanks around "=" show in it.
  try {
    ParseOptions({"--mount", "/x = /usr/lib/x.so"});
    ADD_FAILURE() << "a mount with spaces around \"=\" was taken";
  } catch (const UsageError& error) {
    EXPECT_STREQ(error.what(),
                 "--mount: write URLPATH=FILE without spaces around \"=\", got \"/x = /usr/lib/x.so\"");
  }
}

TEST(ParseOptionsTest, ThreadsAboveThePoolNameThePoolSize) {
  try {
    ParseOptions({"--threads", "40"});
    FAIL() << "--threads 40 was accepted";
  } catch (const UsageError& error) {
    // The message must name the limit, 32, that the value went past.
    EXPECT_NE(std::string(error.what()).find("at most 32"), std::string::npos) << error.what();
  }
  EXPECT_EQ(ParseOptions({"--threads", "32"}).threads, 32u);
}

TEST(ParseOptionsTest, ForwardedHeaderAndOwnPaths) {
  EXPECT_EQ(ParseOptions({}).forwarded_header, ForwardedHeader::kXForwarded);
  EXPECT_EQ(ParseOptions({"--forwarded-header", "forwarded"}).forwarded_header,
            ForwardedHeader::kForwarded);
  EXPECT_EQ(ParseOptions({"--forwarded-header=x-forwarded"}).forwarded_header,
            ForwardedHeader::kXForwarded);
  // Only "forwarded" and "x-forwarded" name a header kind here. "//status/" clashes with
  // "/status", so the host's own paths are compared after normalising, and --ready may not be the
  // root.
  const std::vector<std::vector<std::string>> kBad = {
      {"--forwarded-header", "both"},
      {"--forwarded-header", "X-Forwarded-For"},
      {"--health", "/status", "--metrics", "//status/"},
      {"--ready", "/status", "--health", "/status"},
      {"--ready", "/"},
  };
  for (const auto& args : kBad) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    EXPECT_THROW(ParseOptions(args), UsageError);
  }
  Options both = ParseOptions({"--health", "/healthz", "--metrics", "/metrics"});
  EXPECT_EQ(both.health_path, "/healthz");
  EXPECT_EQ(both.metrics_path, "/metrics");
}

TEST(UsageTextTest, NamesEveryOption) {
  // Checks only the names written in this list; the tests driven by OptionTable below cover every
  // entry of the table.
  std::string text = UsageText();
  for (const char* option :
       {"--listen", "--tls-listen", "--cert", "--key", "--docroot", "--mount", "--threads",
        "--max-connections", "--max-body", "--timeout", "--access-log", "--restrict", "--help",
        "--header-timeout", "--max-connections-per-ip", "--tls-priorities",
        "--trusted-proxy", "--health", "--metrics", "--check", "--config", "--version"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
}

// "--name VALUE", as --help and the documents write an option.
std::string Usage(const OptionInfo& option) {
  // An option without a value placeholder yields its name alone, as --help does.
  std::string usage(option.name);
  if (!option.value.empty()) usage.append(" ").append(option.value);
  return usage;
}

TEST(OptionTableTest, ParserTakesEveryOptionAsTheTableShowsIt) {
  std::set<std::string_view> names;
  for (const OptionInfo& option : OptionTable()) {
    std::string name(option.name);
    SCOPED_TRACE(name);
    EXPECT_TRUE(name.starts_with("--"));
    EXPECT_TRUE(names.insert(option.name).second) << "listed twice";
    EXPECT_FALSE(option.help.empty());
    ASSERT_NE(option.apply, nullptr);
    // TakesValue must agree with the table: an option takes a value exactly when it shows a
    // placeholder.
    EXPECT_EQ(TakesValue(name), !option.value.empty());
    // A fresh Options for each entry, so no option's effect carries over to the next.
    Options options;
    // A flag must be accepted bare and must refuse a value in both spellings; an option with a
    // value must refuse to stand without one.
    if (option.value.empty()) {
      EXPECT_NO_THROW(ApplyArguments(options, {name}));
      EXPECT_THROW(ApplyArguments(options, {name + "=x"}), UsageError);
      EXPECT_THROW(ApplyOption(options, name, "x"), UsageError);
    } else {
      EXPECT_THROW(ApplyArguments(options, {name}), UsageError);
    }
  }
}

// The text of a file of the source tree; empty when it cannot be read.
std::string ReadSourceFile(const std::string& relative_path) {
  // Paths are relative to LUMO_SOURCE_DIR, and binary mode keeps line ends as stored.
  std::ifstream in(std::string(LUMO_SOURCE_DIR) + "/" + relative_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // find gives npos for a last line without "\n", and min turns that into the end of the text.
    // For example, "a\n\nb" gives "a", "" and "b", and a final "\n" adds no empty line.
    size_t end = std::min(text.find('\n'), text.size());
    lines.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// The first cell of every row of the Markdown tables in text, without backticks:
// "| `--cert FILE`, `--key FILE` | ..." gives "--cert FILE, --key FILE".
std::vector<std::string> MarkdownFirstCells(std::string_view text) {
  std::vector<std::string> cells;
  for (std::string_view line : Lines(text)) {
    if (!line.starts_with("| ")) continue;
    // The cell runs to the first " |" after the opening "| ". When there is none, npos - 2 stays
    // past the end and substr takes the rest of the line.
    std::string cell(line.substr(2, line.find(" |", 2) - 2));
    std::erase(cell, '`');
    cells.push_back(std::move(cell));
  }
  return cells;
}

// The arguments of a roff request line: blank-separated words or "quoted strings".
std::vector<std::string_view> RoffArguments(std::string_view rest) {
  std::vector<std::string_view> arguments;
  while (true) {
    // Leading blanks are skipped. A quoted argument runs to the next quote and keeps its blanks,
    // an unquoted one runs to the next blank, and either runs to the end when no end mark is
    // found.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    if (rest.empty()) return arguments;
    bool quoted = rest.front() == '"';
    if (quoted) rest.remove_prefix(1);
    size_t end = std::min(rest.find(quoted ? '"' : ' '), rest.size());
    arguments.push_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
}

// A roff line as it reads: a macro's arguments joined (without blanks by the macros that
// alternate fonts, such as .BI), font changes dropped, "\-" as "-".
std::string RoffText(std::string_view line) {
  // Traced on the first case below: .BI gives the arguments \-\-listen, " ADDR", ":" and
  // PORT\fR[\fB@\fIPORT\fR], joined without blanks. Dropping \fR, \fB and \fI and turning \- into
  // - leaves "--listen ADDR:PORT[@PORT]".
  std::string joined(line);
  if (line.starts_with('.')) {
    // When the line has no blank, find gives npos, so the macro runs to the end and leaves no
    // arguments.
    std::string_view macro = line.substr(1, line.find(' ') - 1);
    bool alternating =
        macro.size() == 2 && macro.find_first_not_of("BIR") == std::string_view::npos;
    joined.clear();
    for (std::string_view argument : RoffArguments(line.substr(1 + macro.size()))) {
      if (!alternating && !joined.empty()) joined += ' ';
      joined += argument;
    }
  }
  std::string text;
  for (size_t i = 0; i < joined.size(); ++i) {
    if (joined[i] == '\\' && i + 1 < joined.size() && joined[i + 1] == 'f') {
      // Together with the loop's own step, this skips all three characters of the escape.
      i += 2;  // \fB, \fI, \fR
    } else if (joined[i] == '\\' && i + 1 < joined.size() && joined[i + 1] == '-') {
      text += '-';
      ++i;
    } else {
      text += joined[i];
    }
  }
  return text;
}

// The tags of the manual page's .TP paragraphs, as they read.
std::vector<std::string> ManPageTags(std::string_view text) {
  std::vector<std::string> tags;
  std::vector<std::string_view> lines = Lines(text);
  // The bound i + 1 < size leaves out a .TP on the last line, which has no tag line after it.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == ".TP") tags.push_back(RoffText(lines[i + 1]));
  }
  return tags;
}

// The cast keeps isalnum defined for bytes above 127 where char is signed.
bool IsOptionCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// Whether text holds the option's "--name VALUE" whole, not as part of a longer option.
bool Mentions(std::string_view text, const OptionInfo& option) {
  std::string usage = Usage(option);
  // Every occurrence is tried, since an early one may sit inside a longer option while a later one
  // stands alone.
  for (size_t at = text.find(usage); at != std::string_view::npos; at = text.find(usage, at + 1)) {
    size_t end = at + usage.size();
    // A letter, digit or "-" on either side means a longer word: "--help" in "--helpful" fails on
    // the "f", and "--threads N" in "--threads NUMBER" fails on the "U".
    bool starts_alone = at == 0 || !IsOptionCharacter(text[at - 1]);
    bool ends_alone = end == text.size() || !IsOptionCharacter(text[end]);
    if (starts_alone && ends_alone) return true;
  }
  return false;
}

TEST(OptionDocumentsTest, ReadTheDocumentsAsTheyRead) {
  EXPECT_EQ(RoffText(R"(.BI \-\-listen " ADDR" : PORT\fR[\fB@\fIPORT\fR])"),
            "--listen ADDR:PORT[@PORT]");
  EXPECT_EQ(RoffText(R"(.BI \-\-cert " FILE\fR, " "\fB\-\-key " FILE)"), "--cert FILE, --key FILE");
  EXPECT_EQ(RoffText(R"(.B lumohost \-\-check)"), "lumohost --check");
  EXPECT_EQ(MarkdownFirstCells("text\n| `--a N`, `--b` | what |\n"),
            std::vector<std::string>{"--a N, --b"});

  struct Case {
    std::string_view text;
    OptionInfo option;
    bool mentioned;
  };
  // "--max-connections N" is never found in "--max-connections-per-ip N" because "-per" follows
  // the name, and a bare "--threads" lacks the value the table gives.
  const Case kCases[] = {
      {"--max-connections N, --timeout SECONDS", {.name = "--timeout", .value = "SECONDS"}, true},
      {"--max-connections-per-ip N", {.name = "--max-connections", .value = "N"}, false},
      {"--threads", {.name = "--threads", .value = "N"}, false},
      {"--threads NUMBER", {.name = "--threads", .value = "N"}, false},
      {"--help, -h", {.name = "--help"}, true},
      {"--helpful", {.name = "--help"}, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Mentions(c.text, c.option), c.mentioned) << c.text << " / " << Usage(c.option);
  }
}

// Every option appears, with its value as --help writes it, where a document lists the
// options: the manual page's tagged paragraphs and the first column of the Markdown tables.
TEST(OptionDocumentsTest, DescribeEveryOption) {
  struct Document {
    const char* path;
    std::vector<std::string> (*entries)(std::string_view text);
  };
  // Each document is paired with the reader for its format: the tags of .TP paragraphs for the
  // manual page source, and the first table cells for the Markdown files.
  const Document kDocuments[] = {
      {"dist/lumohost.8.in", ManPageTags},
      {"README.md", MarkdownFirstCells},
      {"host/USAGE.md", MarkdownFirstCells},
  };
  for (const Document& document : kDocuments) {
    std::string text = ReadSourceFile(document.path);
    // ASSERT ends the test at an unreadable document instead of reporting each option as
    // undescribed.
    ASSERT_FALSE(text.empty()) << "cannot read " << LUMO_SOURCE_DIR << "/" << document.path;
    std::vector<std::string> entries = document.entries(text);
    for (const OptionInfo& option : OptionTable()) {
      // An option counts as described if any single entry mentions it, and that entry may name
      // other options too.
      bool described = std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
        return Mentions(entry, option);
      });
      EXPECT_TRUE(described) << document.path << " does not describe " << Usage(option);
    }
  }
}

}  // namespace
}  // namespace lumo::host
