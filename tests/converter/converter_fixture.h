// The converter in a temporary installation (pixconv.inf beside the library's path, an
// images folder as its root, a folder outside), and requests through its entry point
// with the fake server, checked against the TIFF files the tests write.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "common/ascii.h"
#include "converter/converter_module.h"
#include "isapi/httpext.h"
#include "security/codes.h"
#include "tests/converter/picture_check.h"
#include "tests/support/fake_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiff_writer.h"
#include "util/module_file.h"
#include <map>

extern "C" DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);

namespace lumo::testing {

// What came back for one request.
struct Answer {
  int status = 0;
  std::string headers;
  std::string body;

  // The value of a header line, or empty.
  std::string Header(const std::string& name) const {
    size_t at = 0;
    while (at < headers.size()) {
      size_t end = headers.find("\r\n", at);
      if (end == std::string::npos) end = headers.size();
      std::string line = headers.substr(at, end - at);
      if (line.size() > name.size() + 1 && line.compare(0, name.size(), name) == 0 &&
          line[name.size()] == ':') {
        return line.substr(name.size() + 2);
      }
      at = end + 2;
    }
    return {};
  }
};

// The list page's escaping of a path in a link.
inline std::string Escape(const std::string& text) {
  std::string out;
  for (unsigned char c : BytesOf(text)) {
    if ((c >= 48 && c <= 90) || (c >= 97 && c <= 122)) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

class Converter : public ::testing::Test {
 protected:
  void SetUp() override {
    OverrideOwnModuleFileName(dir_.Path("pixconv.so"));
    // The decode workers' program is found beside the converter, as when installed.
    std::filesystem::create_symlink(LUMO_DECODER_PROGRAM, dir_.Path("pixconv-decoder"));
    std::filesystem::create_directories(Images());
    std::filesystem::create_directories(dir_.Path("outside"));
    Configure("getsource=" + Images() + "/\r\n");
  }
  void TearDown() override { OverrideOwnModuleFileName(""); }

  std::string Images() const { return dir_.Path("images"); }
  std::string Image(const std::string& name) const { return Images() + "/" + name; }
  // Writes the settings file and reads it afresh, as a newly loaded converter would.
  // With LUMO_TEST_DECODERS=in-process (the ".in_process" runs) every decoding runs in
  // the test's own process (decodeworkers=0).
  void Configure(const std::string& settings) const {
    const char* decoders = std::getenv("LUMO_TEST_DECODERS");
    const bool in_process = decoders && std::string_view(decoders) == "in-process";
    dir_.Write("pixconv.inf", in_process ? settings + "\r\ndecodeworkers=0\r\n" : settings);
    converter::ResetConverterSettings();
  }

  static Answer Call(FakeRequest request) {
    FakeServer server(std::move(request));
    EXPECT_EQ(HttpExtensionProc(server.ecb()), static_cast<DWORD>(HSE_STATUS_SUCCESS));
    EXPECT_EQ(server.header_calls, 1);
    return {static_cast<int>(server.http_status()), server.header_text, server.body};
  }
  // A GET with the query as the list page writes it.
  static Answer Get(const std::string& path, const std::string& extra = "",
                    const std::string& port = "8080",
                    std::map<std::string, std::string> variables = {}) {
    variables.emplace("SERVER_PORT", port);
    return Call({.path_info = "/getImage",
                 .query = "filename=" + Escape(path) + extra,
                 .variables = std::move(variables)});
  }

  // Checks a PNG answer against the TIFF directory it shows, pixel for pixel.
  static void ExpectPageIs(const Answer& answer, const std::string& tiff, int directory,
                           int bit_depth, int colour_type) {
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.Header("Content-Type"), "image/png");
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(answer.body.size()));
    DecodedPng png = DecodePng(answer.body);
    Pixels page = ReadTiffDirectory(tiff, directory);
    EXPECT_EQ(png.bit_depth, bit_depth);
    EXPECT_EQ(png.colour_type, colour_type);
    ASSERT_EQ(png.pixels.width, page.width);
    ASSERT_EQ(png.pixels.height, page.height);
    ASSERT_EQ(png.pixels.bands, page.bands);
    EXPECT_TRUE(png.pixels.samples == page.samples) << "pixels differ from the page's";
  }

  TempDir dir_;
};

inline TiffPage Page(std::uint32_t width, std::uint32_t height, std::uint16_t bits,
              std::uint16_t compression, TiffPattern pattern) {
  TiffPage page;
  page.width = width;
  page.height = height;
  page.bits = bits;
  page.compression = compression;
  page.pattern = pattern;
  return page;
}


}  // namespace lumo::testing
