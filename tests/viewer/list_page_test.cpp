// The image list page with the stand-in image library beside the test program.
#include <gtest/gtest.h>

#include <filesystem>

#include "security/codes.h"
#include "tests/support/tiff_writer.h"
#include "tests/viewer/viewer_fixture.h"
#include "util/text.h"
#include "viewer/escape_url.h"
#include "viewer/module_state.h"
#include "viewer/page_template.h"

namespace lumo::viewer {
namespace {

using testing::SamePages;
using testing::TiffPage;
using testing::WriteTiff;

// text with what lies between each open and the next close replaced by replacement.
std::string Masked(std::string text, std::string_view open, std::string_view close,
                   std::string_view replacement) {
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    size_t from = at + open.size(), to = text.find(close, from);
    if (to == std::string::npos) break;
    text.replace(from, to - from, replacement);
  }
  return text;
}

// Codes are fresh for every link: compare pages with the codes taken out.
std::string WithoutCodes(const std::string& page) { return Masked(page, "Security=", "\"", "CODE"); }

class ListPage : public testing::ViewerFixture {
 protected:
  // Writes a TIFF of the given number of 64x48 pages into the store's folder for the
  // name (its first two characters, the pattern "**").
  std::string Tiff(const std::string& name, size_t pages) {
    std::filesystem::create_directories(store_ + name.substr(0, 2));
    std::string path = store_ + name.substr(0, 2) + "/" + name;
    WriteTiff(path, SamePages(pages, TiffPage{.width = 64, .height = 48}));
    return path;
  }
  std::string Page(const std::string& id) {
    return ShowImage("id=" + id + "&src=" + EscapeUrlText(store_) + "&ptn=**")->body;
  }
  // The list page's link for a file of the store.
  std::string Link(const std::string& name, const std::string& page_part) {
    return "http://viewer/scripts/pixconv.exe/getImage?filename=" +
           EscapeUrlText(store_ + name.substr(0, 2) + "\\" + name) + page_part + "&Security=CODE";
  }
};

TEST_F(ListPage, TiffPagesGetOneEntryEachWithPageNumbersAndLabels) {
  Tiff("12345.tif", 3);
  std::string page = WithoutCodes(Page("12345"));
  std::string expected_links;
  for (int p = 0; p < 3; ++p) {
    expected_links += " URLArray[" + std::to_string(p) + "] = \"" +
                      Link("12345.tif", "&page=" + std::to_string(p)) + "\"; ImageDataArray[" +
                      std::to_string(p) + "] = \"64,48\"\r\n";
  }
  ASSERT_EQ(page.substr(0, expected_links.size()), expected_links);
  std::string rest = page.substr(expected_links.size());
  // The dates are the file's; their form is checked where the date formatting is.
  EXPECT_EQ(Masked(rest, "(", ")", "DATE"),
            "|<option>12345.tif [pg-1] (DATE)</option>\r\n<option>12345.tif [pg-2] (DATE)</option>\r\n"
            "<option>12345.tif [pg-3] (DATE)</option>\r\n|3\r\n");
}

TEST_F(ListPage, OnePageTiffHasNoPageLabelAndCapitalTifIsPageless) {
  Tiff("33333.tif", 1);
  std::string one = WithoutCodes(Page("33333"));
  EXPECT_NE(one.find(Link("33333.tif", "&page=0") + "\"; ImageDataArray[0] = \"64,48\"\r\n"), std::string::npos);
  EXPECT_NE(one.find("<option>33333.tif ("), std::string::npos);

  Tiff("22222.TIF", 2);
  std::string upper = WithoutCodes(Page("22222"));
  EXPECT_EQ(upper.substr(0, upper.find('|')),
            " URLArray[0] = \"" + Link("22222.TIF", "") + "\"; ImageDataArray[0] = \"\";\r\n");
  EXPECT_TRUE(upper.ends_with("|1\r\n"));
}

TEST_F(ListPage, EntriesAreNumberedAcrossFilesAndCounted) {
  Tiff("12345.tif", 2);
  std::filesystem::create_directories(store_ + "12/12345_dir");  // directories are listed too
  dir_.Write("store/12/12345.jpg", "not a picture");
  dir_.Write("store/12/99999.jpg", "another id");
  std::string page = WithoutCodes(Page("12345"));
  EXPECT_NE(page.find(" URLArray[0] = \"" + Link("12345.jpg", "") + "\"; ImageDataArray[0] = \"\";"), std::string::npos);
  EXPECT_NE(page.find(" URLArray[1] = \"" + Link("12345.tif", "&page=0") + "\""), std::string::npos);
  EXPECT_NE(page.find(" URLArray[2] = \"" + Link("12345.tif", "&page=1") + "\""), std::string::npos);
  EXPECT_NE(page.find(" URLArray[3] = \"" + Link("12345_dir", "") + "\""), std::string::npos);
  EXPECT_EQ(page.find("99999"), std::string::npos);
  EXPECT_TRUE(page.ends_with("|4\r\n"));
}

TEST_F(ListPage, LinkCodesAreFreshAndValidForTheFileName) {
  Tiff("12345.tif", 1);
  std::string page = Page("12345");
  const size_t at = page.find("Security=");
  ASSERT_NE(at, std::string::npos);
  std::string code = page.substr(at + 9, page.find('"', at) - at - 9);
  for (size_t p; (p = code.find('%')) != std::string::npos;) {
    code.replace(p, 3, 1, static_cast<char>(std::stoi(code.substr(p + 1, 2), nullptr, 16)));
  }
  EXPECT_TRUE(ValidateSecurityCode(code, "12345.TIF"));
}

TEST_F(ListPage, HostileFileNamesAreEscapedInLinksAndOptions) {
  dir_.Write("store/12/12345 <b>&'\"%.png", "x");
  std::string page = Page("12345");
  EXPECT_NE(page.find(EscapeUrlText(store_ + "12\\12345 <b>&'\"%.png")), std::string::npos);
  EXPECT_NE(page.find("<option>12345 &lt;b&gt;&amp;&#39;&quot;%.png ("), std::string::npos);
  // "<" and ">" pass the URL escaping, but "/" and quotes do not: nothing in a link can
  // close the string or the script around it.
  EXPECT_EQ(page.find("</"), page.find("</option>")) << page;
}

TEST_F(ListPage, LineBreaksInFileNamesBecomeCrLfLikeEveryLineOfThePage) {
  dir_.Write("store/12/12345\nA.png", "x");
  dir_.Write("store/12/12345\rB.png", "x");
  dir_.Write("store/12/12345\r\nC.png", "x");
  std::string page = Page("12345");
  EXPECT_TRUE(IsJoinedWithCrLf(page)) << page;
  for (const char* option : {"<option>12345\r\nA.png (", "<option>12345\r\nB.png (", "<option>12345\r\nC.png ("}) {
    EXPECT_NE(page.find(option), std::string::npos) << option;
  }
}

// Names are matched against the id ignoring letter case, so a name's own characters may
// pick another folder than the one it was found in; and the id's folder may be stored in
// another case. Every file is read and linked through the folder it was found in.
TEST_F(ListPage, FilesAreReadAndLinkedThroughTheFolderTheyAreFoundIn) {
  const struct {
    const char* folder;
    const char* name;
    size_t pages;
  } files[] = {{"SC", "Scan 2024 Contract.tif", 2}, {"FA", "fax0042.tif", 1}, {"ab", "AB77d.tif", 3},
               {"xy", "xy1.tif", 1}, {"XY", "xy1.tif", 2}};
  for (const auto& file : files) {
    std::filesystem::create_directories(store_ + file.folder);
    WriteTiff(store_ + file.folder + "/" + file.name, SamePages(file.pages, TiffPage{.width = 64, .height = 48}));
  }
  const struct {
    const char* id;
    size_t file;  // the row of files listed
  } cases[] = {{"SC", 0}, {"sc", 0}, {"fax0042", 1}, {"FAX0042", 1}, {"ab77d", 2}, {"AB77D", 2},
               {"xy1", 3}, {"XY1", 4}};  // a folder of the exact name wins
  SetLogging(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto& file = files[c.file];
    ClearLog();
    const std::string page = WithoutCodes(Page(c.id));
    std::string expected;
    for (size_t p = 0; p < file.pages; ++p) {
      expected += " URLArray[" + std::to_string(p) + "] = \"http://viewer/scripts/pixconv.exe/getImage?filename=" +
                  EscapeUrlText(store_ + file.folder + "\\" + file.name) + "&page=" + std::to_string(p) +
                  "&Security=CODE\"; ImageDataArray[" + std::to_string(p) + "] = \"64,48\"\r\n";
    }
    EXPECT_EQ(page.substr(0, page.find('|')), expected);
    EXPECT_NE(page.find("|<option>" + HtmlEscape(file.name)), std::string::npos) << page;
    const std::vector<std::string> lines = LogMessages();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[6], "Searching for " + HtmlEscape(store_) + file.folder + "\\" + c.id + "*.*");
  }
}

TEST_F(ListPage, LogsEveryStepOfAListingInOrder) {
  Tiff("12345.tif", 1);
  SetLogging(true);
  ClearLog();
  const std::string page = Page("12345");
  std::vector<std::string> lines = LogMessages();
  const char* prefixes[] = {"URLStem was http://viewer/scripts/pixconv.exe/",
                            "Image Source was ", "Image Pattern was **", "Alternates was ",
                            "Image ID was 12345", "Template was ", "Searching for ",
                            "URLArrayText was  URLArray[0]", "DropDownText was &lt;option&gt;12345.tif",
                            "URLArrayText was  URLArray[0]", "URLCount was 1",
                            "DropDown was &lt;option&gt;"};
  ASSERT_EQ(lines.size(), std::size(prefixes));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(prefixes[i], 0), 0u) << lines[i];
  }
  EXPECT_EQ(lines[6], "Searching for " + HtmlEscape(store_) + "12\\12345*.*");
  // The logged texts carry the very codes of the answer.
  const std::string url_array = page.substr(0, page.find('|'));
  EXPECT_EQ(lines[7], "URLArrayText was " + HtmlEscape(url_array));
  EXPECT_EQ(lines[9], lines[7]);
}

}  // namespace
}  // namespace lumo::viewer
