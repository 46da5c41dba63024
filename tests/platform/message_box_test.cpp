/*
 * Checks that MessageBox writes one line to standard error and returns: "caption: text", the bare
 * text for an empty caption, and lumoweb as the caption when none is given.
 */
#include "platform/message_box.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

TEST(MessageBoxTest, WritesOneLineToStandardErrorAndReturns) {
  ::testing::internal::CaptureStderr();
  MessageBox("Something failed", "ImageLib");
  MessageBox("bare text", "");
  MessageBox("default caption");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ImageLib: Something failed\nbare text\nlumoweb: default caption\n");
}

}  // namespace
}  // namespace lumo
