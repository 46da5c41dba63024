/*
 * Tests the configuration file reader. ApplyConfigText parses "name value" lines into Options.
 * FinishOptions fills in defaults and runs the final cross-checks. LoadOptions reads a --config
 * file and then applies the command line on top. Refusals are UsageError messages; line errors
 * start with "file:line:", while FinishOptions checks carry no location.
 */
#include "host/config_file.h"

#include <gtest/gtest.h>

#include "host/errors.h"
#include "tests/support/temp_dir.h"

namespace lumo::host {
namespace {

// Applies the text and then finishes, as a real start does, so defaults and final checks take part
// in every case.
Options FromText(std::string_view text) {
  Options options;
  ApplyConfigText(options, "site.conf", text);
  FinishOptions(options);
  return options;
}

// The message a bad file gives, or "accepted".
std::string Refusal(std::string_view text) {
  // Returns "accepted" instead of throwing, so each bad case can be checked by its message prefix.
  try {
    FromText(text);
    return "accepted";
  } catch (const UsageError& error) {
    return error.what();
  }
}

TEST(ConfigFileTest, ReadsTheInstalledKindOfFile) {
  // The text mixes CRLF and LF, blank and indented lines, and trailing blanks. Values may contain
  // spaces, as docroot does. A '#' starts a comment only after a blank. A quoted value keeps '#'
  // and trailing blanks and unescapes \" and \\. The address [::1] is stored without its brackets.
  Options options = FromText(
      "# lumohost's settings\r\n"
      "\n"
      "listen 127.0.0.1:8080\n"
      "listen [::1]:8080\n"
      "  mount   /scripts/lumoweb.dll=/etc/lumoweb/scripts/lumoweb.so  \n"
      "\tmount /scripts/pixconv.exe=/etc/lumoweb/scripts/pixconv.so\r\n"
      "docroot /usr/share/lumo web/www\n"
      "restrict /scripts/lumoweb.dll/info=127.0.0.0/8,::1\n"
      "trusted-proxy 10.0.0.1\n"
      "trusted-proxy 10.0.0.2\n"
      "   # indented comment\n"
      "threads 8 # as many as the cores\n"
      "health /health#z\n"
      "metrics \"/met #rics\"  # quoted\n"
      R"(mount "/q=/lib/\"a\" \\b #c "# quoted: the final blank is the value's)" "\n"
      "access-log /var/log/lumoweb/access.log # rotated");
  ASSERT_EQ(options.listeners.size(), 2u);
  EXPECT_EQ(options.listeners[1].address, "::1");
  ASSERT_EQ(options.mounts.size(), 3u);
  EXPECT_EQ(options.mounts[0].file, "/etc/lumoweb/scripts/lumoweb.so");
  EXPECT_EQ(options.mounts[1].path, "/scripts/pixconv.exe");
  EXPECT_EQ(options.docroot, "/usr/share/lumo web/www");
  EXPECT_EQ(options.restrictions.size(), 1u);
  EXPECT_EQ(options.trusted_proxies.size(), 2u);
  EXPECT_EQ(options.threads, 8u);
  EXPECT_EQ(options.access_log, "/var/log/lumoweb/access.log");  // the comment is not its name
  EXPECT_EQ(options.health_path, "/health#z");  // "#" after no blank is the value's
  EXPECT_EQ(options.metrics_path, "/met #rics");
  EXPECT_EQ(options.mounts[2].file, R"(/lib/"a" \b #c )");
}

TEST(ConfigFileTest, EmptyAndCommentOnlyFilesGiveTheDefaults) {
  for (std::string_view text : {"", "\n\n", "# nothing\n  # set\n"}) {
    Options options = FromText(text);
    ASSERT_EQ(options.listeners.size(), 1u) << text;
    EXPECT_EQ(options.listeners[0].text, "127.0.0.1:8080") << text;
  }
}

TEST(ConfigFileTest, BadLinesNameTheFileTheLineAndTheReason) {
  const struct {
    std::string_view text;
    std::string_view message;
  } kBad[] = {
      {"listen 127.0.0.1:8080\nlisen 0.0.0.0:80\n", "site.conf:2: unknown option \"lisen\""},
      {"\n\nthreads\n", "site.conf:3: \"threads\" needs a value"},
      {"threads 99\n", "site.conf:1: --threads: at most 32"},
      {"listen=127.0.0.1:80\n",
       "site.conf:1: expected the option's name, a space and its value"},
      {"--listen 127.0.0.1:80\n",
       "site.conf:1: write the option's name without dashes: \"listen\""},
      {"check\n", "site.conf:1: \"check\" belongs on the command line"},
      {"-- x\n", "site.conf:1: unknown option \"--\""},
      {"version 1\n", "site.conf:1: \"version\" belongs on the command line"},
      {"config /etc/other.conf\n", "site.conf:1: a configuration file cannot name another one"},
      {"mount /a=x.so\nmount /a/=y.so\n", "site.conf:2: --mount: \"/a\" is mounted twice"},
      {"docroot /srv/www\x01\n", "site.conf:1: the line holds a control character"},
      {std::string_view("docroot /srv\0/www\n", 18),
       "site.conf:1: the line holds a control character"},
      {"\xEF\xBB\xBFlisten 127.0.0.1:80\n", "site.conf:1: begins with a byte order mark"},
      {"restrict /info=10.0.0.0/8, bad\n", "site.conf:1: --restrict: \" bad\" is not an address"},
      {"tls-listen 0.0.0.0:443\n", "--tls-listen needs --cert FILE and --key FILE"},
      {"docroot \"/srv/www\n", "site.conf:1: the quoted value has no closing \""},
      {"docroot \"/srv\" www\n", "site.conf:1: only a comment may follow a quoted value"},
      {"threads # 8\n", "site.conf:1: \"threads\" needs a value"},
      {"docroot \"\"\n", "site.conf:1: \"docroot\" needs a value"},
      {R"(docroot "/srv\www")", R"(site.conf:1: in a quoted value \ may only come before " or \)"},
      {R"(docroot "/srv/www\")", "site.conf:1: the quoted value has no closing \""},
      {"mount /x = /usr/lib/x.so\n",
       "site.conf:1: --mount: write URLPATH=FILE without spaces around \"=\""},
  };
  for (const auto& bad : kBad) {
    SCOPED_TRACE(bad.text);
    std::string message = Refusal(bad.text);
    EXPECT_TRUE(message.starts_with(bad.message)) << message;
  }
}

// --threads 16 wins over the file's 4 even though it comes before --config in the arguments.
// Restrictions accumulate, with the file's first and the command line's second.
TEST(LoadOptionsTest, TheCommandLineComesAfterTheFile) {
  testing::TempDir dir;
  std::string file = dir.Write("lumohost.conf",
                               "listen 127.0.0.1:8080\nthreads 4\nmount /a=a.so\n"
                               "restrict /a/info=127.0.0.1\n");
  Options options = LoadOptions({"--threads", "16", "--config", file, "--restrict=/a/logs=::1"});
  EXPECT_EQ(options.threads, 16u);
  ASSERT_EQ(options.listeners.size(), 1u);
  EXPECT_EQ(options.listeners[0].text, "127.0.0.1:8080");
  EXPECT_EQ(options.mounts.size(), 1u);
  ASSERT_EQ(options.restrictions.size(), 2u);
  EXPECT_EQ(options.restrictions[1].path, "/a/logs");
}

// A second instance reads the first one's file with listeners of its own: those of the
// command line, of either kind, replace all of the file's; the file's certificate stays
// for a TLS listener among them and goes without one.
TEST(LoadOptionsTest, CommandLineListenersReplaceTheFiles) {
  // The file sets two plain listeners and one TLS listener, with a certificate, key and
  // priorities. The cases check that the key and priorities appear or vanish together with the
  // certificate.
  testing::TempDir dir;
  std::string file = dir.Write("lumohost.conf",
                               "listen 127.0.0.1:8080\nlisten [::1]:8080\n"
                               "tls-listen 0.0.0.0:443\ncert c.pem\nkey k.pem\n"
                               "tls-priorities NORMAL\n");
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> listeners;
    std::string cert;
  } kCases[] = {
      {{}, {"127.0.0.1:8080", "[::1]:8080", "0.0.0.0:443"}, "c.pem"},
      {{"--listen", "127.0.0.1:8081"}, {"127.0.0.1:8081"}, ""},
      {{"--tls-listen", "0.0.0.0:8443", "--listen=[::1]:8081"}, {"0.0.0.0:8443", "[::1]:8081"},
       "c.pem"},
  };
  for (const auto& c : kCases) {
    // --config always comes first, so any listener arguments after it are what replace the file's
    // listeners.
    std::vector<std::string> args = {"--config", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Options options = LoadOptions(args);
    std::vector<std::string> listeners;
    for (const ListenSpec& listener : options.listeners) listeners.push_back(listener.text);
    EXPECT_EQ(listeners, c.listeners);
    EXPECT_EQ(options.cert_file, c.cert);
    EXPECT_EQ(options.key_file.empty(), c.cert.empty());
    EXPECT_EQ(options.tls_priorities.empty(), c.cert.empty());
  }
  // The command line's own TLS settings still need a TLS listener.
  EXPECT_THROW(LoadOptions({"--config", file, "--listen", "127.0.0.1:0", "--cert", "c.pem"}),
               UsageError);
}

// Both a missing file and a directory are refused. --help and --version are honoured whichever
// side of --config they are on.
TEST(LoadOptionsTest, RefusesWhatCannotBeRead) {
  testing::TempDir dir;
  for (const std::string& path : {dir / "missing.conf", dir.path()}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(LoadOptions({"--config", path}), UsageError);
  }
  // --help and --version answer without the file.
  EXPECT_TRUE(LoadOptions({"--config", dir / "missing.conf", "--help"}).help);
  EXPECT_TRUE(LoadOptions({"--version", "--config", dir / "missing.conf"}).version);
}

// A file of exactly 1 MiB is read; one byte more stops the start.
TEST(LoadOptionsTest, ReadsAtMostOneMebibyte) {
  // Each comment line is 2 + 1021 + 1 = 1024 bytes. The loop adds lines while they fit, then '#'
  // padding plus a newline makes the text exactly 1048576 bytes. Port 0 in the result shows the
  // file was really read, and the one extra newline tips the second file over the limit.
  testing::TempDir dir;
  std::string line = "# " + std::string(1021, 'x') + "\n";  // 1 KiB
  std::string text = "listen 127.0.0.1:0\n";
  while (text.size() + line.size() <= 1024 * 1024) text += line;
  text += std::string(1024 * 1024 - text.size() - 1, '#') + "\n";
  ASSERT_EQ(text.size(), 1024u * 1024u);
  EXPECT_EQ(LoadOptions({"--config", dir.Write("full.conf", text)}).listeners[0].port, 0);
  std::string larger = dir.Write("larger.conf", text + "\n");
  try {
    LoadOptions({"--config", larger});
    FAIL() << "a file over 1 MiB was read";
  } catch (const UsageError& error) {
    EXPECT_EQ(std::string(error.what()), "--config " + larger + " is larger than 1 MiB");
  }
}

// A certificate without a key is refused even when both come from the file. A --key on the command
// line completes it.
TEST(LoadOptionsTest, TheFilesSettingsPassTheSameFinalChecks) {
  testing::TempDir dir;
  std::string file = dir.Write("tls.conf", "tls-listen 127.0.0.1:0\ncert c.pem\n");
  EXPECT_THROW(LoadOptions({"--config", file}), UsageError);
  EXPECT_EQ(LoadOptions({"--config", file, "--key", "k.pem"}).key_file, "k.pem");
}

}  // namespace
}  // namespace lumo::host
