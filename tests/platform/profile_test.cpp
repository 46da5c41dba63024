/*
 * Tests the profile writer, which sets one key in one section of an INI-style file and reports
 * failure by returning false. A bare file name resolves into the temporary folder, and backslashes
 * in a path become slashes. An edit rewrites the file and keeps every other line. Section and key
 * names match whatever their letter case. Writers in separate threads or processes each keep their
 * entries.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "tests/support/file_helpers.h"

namespace lumo {
namespace {

using testing::ReadFile;
using testing::ScopedEnvironment;
using testing::TempDir;
using testing::WriteFile;

TEST(ProfileTest, BareNameGoesToTheTemporaryFolder) {
  TempDir dir;
  // TMPDIR is given with a trailing slash, and ProfileDirectory returns the folder without it.
  ScopedEnvironment tmpdir("TMPDIR", dir.path() + "/");
  EXPECT_EQ(ProfileDirectory(), dir.path());
  EXPECT_EQ(ProfileFilePath("iltwain.ini"), dir / "iltwain.ini");
  // A name holding a backslash is taken as a relative path with slashes, not placed in the
  // temporary folder.
  EXPECT_EQ(ProfileFilePath("sub\\x.ini"), "sub/x.ini");
  ASSERT_TRUE(WritePrivateProfileString("ImageLib Twain", "App Name", "lumohost", "iltwain.ini"));
  EXPECT_EQ(ReadFile(dir / "iltwain.ini"), "[ImageLib Twain]\nApp Name=lumohost\n");
}

TEST(ProfileTest, TemporaryFolderDefaultsToTmp) {
  // A relative TMPDIR is not used, so the folder falls back to /tmp.
  ScopedEnvironment tmpdir("TMPDIR", "relative/not/used");
  EXPECT_EQ(ProfileDirectory(), "/tmp");
}

TEST(ProfileTest, EditsKeepOtherLines) {
  TempDir dir;
  std::string file = dir / "test.ini";
  // The existing section is spelled in another letter case, its key has spaces around the name and
  // value, and a blank line ends the section before [Last].
  WriteFile(file,
            "; comment\n[Other]\nApp Name=other\n\n[imagelib twain]\n  app name = old \nKeep=1\n\n"
            "[Last]\nx=y\n");
  // Expected: the matched line is rewritten in the caller's spelling, and a new key goes after the
  // section's last entry, before its blank line. A new section is appended at the end, and a value
  // holding "=" is kept whole.
  ASSERT_TRUE(WritePrivateProfileString("ImageLib Twain", "App Name", "new", file));
  ASSERT_TRUE(WritePrivateProfileString("ImageLib Twain", "Added", "2", file));
  ASSERT_TRUE(WritePrivateProfileString("Fresh", "k", "v=w", file));
  EXPECT_EQ(ReadFile(file),
            "; comment\n[Other]\nApp Name=other\n\n[imagelib twain]\nApp Name=new\nKeep=1\n"
            "Added=2\n\n[Last]\nx=y\n[Fresh]\nk=v=w\n");
}

TEST(ProfileTest, BackslashPathsAndFailures) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  // Backslashes in the full path become slashes, so this writes sub/p.ini.
  EXPECT_TRUE(WritePrivateProfileString("S", "K", "V", dir.path() + "\\sub\\p.ini"));
  EXPECT_EQ(ReadFile(dir / "sub/p.ini"), "[S]\nK=V\n");
  // A missing folder, a path that is a folder, an empty section name and a key of a single space
  // each make the write return false.
  EXPECT_FALSE(WritePrivateProfileString("S", "K", "V", dir / "missing/p.ini"));
  EXPECT_FALSE(WritePrivateProfileString("S", "K", "V", dir.path()));
  EXPECT_FALSE(WritePrivateProfileString("", "K", "V", dir / "p.ini"));
  EXPECT_FALSE(WritePrivateProfileString("S", " ", "V", dir / "p.ini"));
}

TEST(ProfileTest, SymbolicLinkAtTheFilesPlaceIsNotFollowed) {
  TempDir dir;
  WriteFile(dir / "target.txt", "precious");
  // A link at the profile's place is refused: the write fails and the file it points to keeps its
  // content.
  std::filesystem::create_symlink(dir / "target.txt", dir / "iltwain.ini");
  EXPECT_FALSE(WritePrivateProfileString("S", "K", "V", dir / "iltwain.ini"));
  EXPECT_EQ(ReadFile(dir / "target.txt"), "precious");
}

TEST(ProfileTest, ConcurrentWritersLoseNoEntry) {
  TempDir dir;
  std::string file = dir / "shared.ini";
  std::vector<std::thread> threads;
  // Eight threads share two sections and write 25 keys each to one file.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        WritePrivateProfileString("Section" + std::to_string(t % 2),
                                  "key" + std::to_string(t) + "_" + std::to_string(i), "v", file);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::string text = ReadFile(file);
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 25; ++i) {
      std::string line = "key" + std::to_string(t) + "_" + std::to_string(i) + "=v\n";
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
  }
  // find and rfind agree only when the header occurs once, so racing writers did not each add the
  // section.
  EXPECT_EQ(text.find("[Section0]"), text.rfind("[Section0]"));
}

TEST(ProfileTest, ConcurrentProcessesLoseNoEntry) {
  TempDir dir;
  std::string file = dir / "shared.ini";
  std::vector<pid_t> children;
  for (int p = 0; p < 4; ++p) {
    // Four child processes write 25 keys each to the same file, and the parent only collects them.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < 25; ++i) {
        WritePrivateProfileString("S", "p" + std::to_string(p) + "_" + std::to_string(i), "v", file);
      }
      // _exit ends the child without running exit handlers or flushing stdio buffers copied from
      // the parent.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Waiting for every child before reading makes sure all 100 writes are finished.
    waitpid(pid, &status, 0);
  }
  std::string text = ReadFile(file);
  for (int p = 0; p < 4; ++p) {
    for (int i = 0; i < 25; ++i) {
      std::string line = "p" + std::to_string(p) + "_" + std::to_string(i) + "=v\n";
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace lumo
