/*
 * Tests the settings module from three sides: ParseSettings turns the text of pixconv.inf into a
 * Settings value, ImageRoots derives the folder list from that value, and CheckSettingsFile reads
 * a file from disk and returns Findings that HasError inspects. Parsing is checked on strings
 * alone. The checks need real files, so the last test builds a folder, secret files with chosen
 * permissions, and one rewritten pixconv.inf inside a TempDir. Each finding is then rendered as
 * "severity text" and compared line by line.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace lumo {
namespace {

TEST(Settings, RootsAreGetsourceThenSourceroots) {
  struct Case {
    const char* text;
    std::vector<std::string> roots;
  } cases[] = {
      {"noimagepath=/x.png\r\nGetSource=D:\\img\\\r\nsourceroots= /a ;\t/b\\c\\ ;; \r\n",
       {"D:/img/", "/a", "/b/c/"}},
      {"", {}},
      {"getsource=\nsourceroots=;;", {}},
      // The first matching line wins, even when its value is empty; a key with blanks
      // before its "=" is another key.
      {"getsource=\ngetsource=/x", {}},
      {"getsource =/x", {}},
      {"getsource=/a=b\rgetsource=/c", {"/a=b"}},
  };
  // The case text is streamed on failure, so a failing row can be told apart from the others.
  for (const Case& c : cases) EXPECT_EQ(ImageRoots(ParseSettings(c.text)), c.roots) << c.text;
  // source_roots_given records that the key had a value, even one made only of separators that
  // yields no roots; an empty value does not count.
  EXPECT_TRUE(ParseSettings("sourceroots=;").source_roots_given);
  EXPECT_FALSE(ParseSettings("sourceroots=").source_roots_given);
}

TEST(Settings, EveryKeyOfTheTableIsReadFromTheFile) {
  // Key names and boolean words are read without regard to case, as "NOIMAGEPATH" and "True" show.
  const Settings s = ParseSettings(
      "NOIMAGEPATH=/n.png\nlogging=True\ngetsource=/s/\ngetpattern=**\nsourceroots=/r\n"
      "listingcache=1\ninfocache=2\ntemplatecache=3\npagecache=0\nmanifestlimit=50\npdflimit=20\n"
      "decodedpages=5\ndecodememory=6\ntilecache=7\niiifprovider=City Archive\n"
      "iiifproviderurl=https://a.example/\ndecodeworkers=3\ndecodetimeout=9\n");
  EXPECT_EQ(s.decode_workers, 3);
  EXPECT_EQ(s.decode_timeout_seconds, 9);
  EXPECT_EQ(s.no_image_path, "/n.png");
  EXPECT_EQ(s.logging, true);
  EXPECT_EQ(s.source, "/s/");
  EXPECT_EQ(s.pattern, "**");
  EXPECT_EQ(s.source_roots, std::vector<std::string>{"/r"});
  // Cache sizes are written in mebibytes and stored in bytes by shifting left 20: 1 becomes
  // 1048576, and 7 becomes 7340032.
  EXPECT_EQ(s.listing_cache_bytes, 1u << 20);
  EXPECT_EQ(s.info_cache_bytes, 2u << 20);
  EXPECT_EQ(s.template_cache_bytes, 3u << 20);
  // Zero is kept for pagecache, unlike manifestlimit and pdflimit, where zero falls back to the
  // default.
  EXPECT_EQ(s.page_cache_bytes, 0u);
  EXPECT_EQ(s.manifest_limit, 50u);
  EXPECT_EQ(s.pdf_limit, 20u);
  EXPECT_EQ(s.decoded_pages_bytes, 5u << 20);
  EXPECT_EQ(s.decode_memory_bytes, 6u << 20);
  EXPECT_EQ(s.tile_cache_bytes, 7u << 20);
  EXPECT_EQ(s.iiif_provider, "City Archive");
  EXPECT_EQ(s.iiif_provider_url, "https://a.example/");
  // alternates splits on both ";" and ",", trims blanks and drops empty entries.
  EXPECT_EQ(ParseSettings("alternates= a.example ;b.example,,").alternate_hosts,
            (std::vector<std::string>{"a.example", "b.example"}));
  // Without the key, alternate_hosts is unset rather than an empty list.
  EXPECT_FALSE(ParseSettings("").alternate_hosts);
  // manifestlimit accepts 1 to 1000000; zero, anything above that range, and text that is not a
  // number all give 1000.
  for (const char* limit : {"manifestlimit=0", "manifestlimit=1000001", "manifestlimit=x"}) {
    EXPECT_EQ(ParseSettings(limit).manifest_limit, 1000u) << limit;
  }
  // pdflimit falls back to 500 on the same kinds of input, negative values included.
  for (const char* limit : {"pdflimit=0", "pdflimit=1000001", "pdflimit=-1"}) {
    EXPECT_EQ(ParseSettings(limit).pdf_limit, 500u) << limit;
  }
  // grantlifetime is in seconds and defaults to 28800 (8 hours). Zero and 2592000 (30 days) are
  // both kept; larger values, negative values and values with a unit suffix give the default.
  EXPECT_EQ(ParseSettings("").grant_lifetime, 8 * 3600);
  EXPECT_EQ(ParseSettings("grantlifetime=0").grant_lifetime, 0);
  EXPECT_EQ(ParseSettings("grantlifetime=2592000").grant_lifetime, 2592000);
  for (const char* lifetime : {"grantlifetime=2592001", "grantlifetime=-1", "grantlifetime=1h"}) {
    EXPECT_EQ(ParseSettings(lifetime).grant_lifetime, 8 * 3600) << lifetime;
  }
}

TEST(Settings, ChecksNameTheFileTheLinesAndTheKeys) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.Path("store"));
  // An existing folder ending in "/" lets getsource pass, so each case shows only the findings its
  // other lines cause.
  const std::string store = dir.Path("store") + "/";
  // Grant secrets: one as it should be, one anyone may read, one too short.
  const std::string secret = dir.Path("secret"), shared = dir.Path("shared"), short_one = dir.Path("short");
  // "secret" and "shared" hold exactly 32 bytes; the text written to "short" is 31 bytes long,
  // which the error message below reports.
  dir.Write("secret", std::string(32, 's'));
  dir.Write("shared", std::string(32, 's'));
  dir.Write("short", "31 bytes are too few for a key\n");
  // The permissions are replaced, not added to: "secret" ends up readable by its owner alone,
  // while "shared" can also be read by others.
  std::filesystem::permissions(secret, std::filesystem::perms::owner_read);
  std::filesystem::permissions(shared, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::others_read);
  // lines holds every finding in the order CheckSettingsFile gives them; error is what HasError
  // must return for that case.
  struct Case {
    std::string text;
    std::vector<std::string> lines;  // "SEVERITY TEXT"
    bool error;
  } cases[] = {
      {"getsource=" + store + "\n", {}, false},
      {"getsource=" + store + "\ngetsource =/x\nfoo=1\n",
       {"warning pixconv.inf line 2: spaces around \"=\" in \"getsource =/x\": write getsource=/x",
        "warning pixconv.inf line 3: unknown key \"foo\" (known: noimagepath, logging, getsource, "
        "getpattern, sourceroots, listingcache, infocache, templatecache, pagecache, decodedpages, "
        "decodememory, tilecache, manifestlimit, pdflimit, decodeworkers, decodetimeout, alternates, corsorigins, iiifprovider, "
        "iiifproviderurl, grantsecretfile, grantlifetime)"},
       false},
      {"getsource=" + store + "\ndecodememory=0\n",
       {"warning decodememory=0 leaves no memory for decoding: every page and picture is "
        "refused with 413"},
       false},
      {"getsource=" + store + "\ncorsorigins=*, https://a.example:8443,https://b.example/\n",
       {"warning corsorigins \"https://b.example/\" is not an origin (scheme://host[:port], or *): "
        "no browser sends it"},
       false},
      {"getsource=" + store + "\niiifprovider=Archive\niiifproviderurl=archive.example\n",
       {"warning iiifproviderurl \"archive.example\" is not an http:// or https:// address: IIIF "
        "viewers cannot follow it"},
       false},
      {"getsource=" + store + "\ngrantsecretfile=" + secret + "\n", {}, false},
      {"getsource=" + store + "\ngrantsecretfile=" + shared + "\n",
       {"warning grantsecretfile " + shared + " may be read by other users: anyone who reads it "
        "can make grants (chmod 600, owned by the service user)"},
       false},
      {"getsource=" + store + "\ngrantsecretfile=" + short_one + "\n",
       {"error grantsecretfile " + short_one + " holds 31 bytes, fewer than 32: no grant is made "
        "or accepted until it can be used"},
       true},
      {"getsource=" + store + "\ngrantsecretfile=" + dir.Path("none") + "\n",
       {"error grantsecretfile " + dir.Path("none") + " cannot be read (No such file or "
        "directory): no grant is made or accepted until it can be used"},
       true},
      {"", {"note getsource is not set: every request must name its folder with \"src\""}, false},
      {"getsource=" + dir.Path("none") + "/\n",
       {"error getsource " + dir.Path("none") + "/ cannot be used: No such file or directory"},
       true},
      {"getsource=" + store + "\nsourceroots=" + store + ";" + dir.Path("b") + "\n",
       {"error sourceroots folder " + dir.Path("b") + " cannot be used: No such file or directory"},
       true},
  };
  // The same pixconv.inf is overwritten in each round, so every check sees only that case's text.
  for (const Case& c : cases) {
    dir.Write("pixconv.inf", c.text);
    const Findings findings = CheckSettingsFile(dir.Path("pixconv.inf"));
    std::vector<std::string> lines;
    for (const Finding& f : findings) {
      // The severity's integer value indexes this table, so the enum must list note, warning and
      // error in that order, starting at zero.
      static constexpr const char* kNames[] = {"note", "warning", "error"};
      lines.push_back(std::string(kNames[static_cast<int>(f.severity)]) + " " + f.text);
    }
    EXPECT_EQ(lines, c.lines) << c.text;
    EXPECT_EQ(HasError(findings), c.error) << c.text;
  }
  // Without a file there are two findings: one saying the defaults apply, then the usual getsource
  // note. Neither of them is an error.
  std::filesystem::remove(dir.Path("pixconv.inf"));
  const Findings none = CheckSettingsFile(dir.Path("pixconv.inf"));
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(none[0].text, "no settings file " + dir.Path("pixconv.inf") + ": defaults apply");
  EXPECT_EQ(none[1].text, "getsource is not set: every request must name its folder with \"src\"");
  EXPECT_FALSE(HasError(none));
}

}  // namespace
}  // namespace lumo
