#include "host/options.h"

#include <gtest/gtest.h>

#include "host/about.h"
#include "host/errors.h"

namespace lumo::host {
namespace {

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
  EXPECT_EQ(options.mounts[0].path, "/scripts/lumoweb.dll");
  EXPECT_EQ(options.mounts[0].file, "build/lumoweb.so");
  EXPECT_EQ(options.threads, 8u);
  EXPECT_EQ(options.max_connections, 99u);
  EXPECT_EQ(options.max_body, 5000u);
  EXPECT_EQ(options.timeout_seconds, 7u);
  EXPECT_EQ(options.header_timeout_seconds, 3u);
  EXPECT_EQ(options.max_connections_per_ip, 5u);
  EXPECT_EQ(options.tls_priorities, "NORMAL");
  EXPECT_EQ(options.trusted_proxies.size(), 3u);
  EXPECT_EQ(options.access_log, "a.log");
  ASSERT_EQ(options.restrictions.size(), 1u);
  EXPECT_EQ(options.restrictions[0].path, "/Scripts/lumoweb.dll/info");
  EXPECT_EQ(options.restrictions[0].networks.size(), 2u);
}

TEST(ParseOptionsTest, HelpVersionAndConfig) {
  EXPECT_TRUE(ParseOptions({"--help"}).help);
  // --version answers even beside options that would fail the final checks.
  EXPECT_TRUE(ParseOptions({"--cert", "c.pem", "--version"}).version);
  EXPECT_EQ(ParseOptions({"--config=/etc/lumoweb/lumohost.conf"}).config_file,
            "/etc/lumoweb/lumohost.conf");
}

TEST(ParseOptionsTest, RefusesBadCommandLines) {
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
}

TEST(ParseOptionsTest, ThreadsAboveThePoolNameThePoolSize) {
  try {
    ParseOptions({"--threads", "40"});
    FAIL() << "--threads 40 was accepted";
  } catch (const UsageError& error) {
    EXPECT_NE(std::string(error.what()).find("at most 32"), std::string::npos) << error.what();
  }
  EXPECT_EQ(ParseOptions({"--threads", "32"}).threads, 32u);
}

TEST(UsageTextTest, NamesEveryOption) {
  std::string text = UsageText();
  for (const char* option :
       {"--listen", "--tls-listen", "--cert", "--key", "--docroot", "--mount", "--threads",
        "--max-connections", "--max-body", "--timeout", "--access-log", "--restrict", "--help",
        "--header-timeout", "--max-connections-per-ip", "--tls-priorities",
        "--trusted-proxy", "--health", "--metrics", "--check", "--config", "--version"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace lumo::host
