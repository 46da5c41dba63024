// An installation of the viewer in a temporary folder (the extension's file, its
// templates folder and an image store), and requests through the extension's entry
// point with the fake server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/fake_server.h"
#include "tests/support/temp_dir.h"

namespace lumo::testing {

class ViewerFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the request through HttpExtensionProc; it must be handled.
  std::unique_ptr<FakeServer> Call(FakeRequest request);
  // A "/ShowImage" GET with the query on the given port; Host "viewer" and URL
  // "/scripts/lumoweb.dll".
  std::unique_ptr<FakeServer> ShowImage(const std::string& query, const std::string& port = "80");

  // The log's messages without paragraphs and stamps (still HTML-escaped).
  static std::vector<std::string> LogMessages();

  // Writes pixconv.inf beside the extension and starts the module state over with it.
  // While LUMO_TEST_CACHES is "off" (the suite runs the list page tests once that way),
  // every settings file written here also turns the caches off.
  void StartWithSettings(const std::string& settings);

  TempDir dir_;
  std::string store_;  // the image store, ending in "/"
};

}  // namespace lumo::testing
