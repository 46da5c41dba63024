/*
 * Tests making and validating security codes. A code is the encoded text "<id>" followed by a
 * 14-digit stamp. Validation decodes it, then checks format, stamp, age and identifier, and writes
 * one HTML-escaped activity-log line for a failure. The fixture turns logging on and clears the
 * log around each test, and ExpectValidation clears it again before each call, so LogMessages sees
 * only that call's line. Fixed moments go through ValidateSecurityCodeAt against made_, while
 * clock-based calls check fresh codes and concurrent use.
 */
#include "security/codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "security/code_codec.h"
#include "viewer/module_state.h"

namespace lumo::viewer {
namespace {

// The log stamp before each message is 16 characters long, and LogMessages skips it.
constexpr std::size_t kStampPrefix = sizeof("07 Dec 14:03:59 ") - 1;

TDateTime At(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
  // A failed encoding fails the test and returns 0.
  TDateTime value = 0;
  EXPECT_TRUE(TryEncodeDateTime({year, month, day, hour, minute, second, ms}, value));
  return value;
}

// The messages of the activity log's paragraphs, as the log holds them (HTML-escaped).
std::vector<std::string> LogMessages() {
  const std::string log = LogText();
  std::vector<std::string> messages;
  // Each <p> to </p> paragraph gives one message. The three characters of "<p>" and then the stamp
  // prefix are skipped, and the search resumes after "</p>".
  for (std::size_t pos = 0; (pos = log.find("<p>", pos)) != std::string::npos;) {
    const std::size_t end = log.find("</p>", pos);
    messages.push_back(log.substr(pos + 3 + kStampPrefix, end - pos - 3 - kStampPrefix));
    pos = end + 4;
  }
  return messages;
}

// A code for any plain text, made the way MakeSecurityCode makes its own.
std::string CodeOf(const std::string& plain) { return EncodeCodeText(plain, kCodeKey); }

class SecurityCodeTest : public testing::Test {
 protected:
  void SetUp() override {
    // Every test starts with logging on and an empty log. TearDown turns logging off again so no
    // lines carry over.
    SetLogging(true);
    ClearLog();
  }
  void TearDown() override {
    SetLogging(false);
    ClearLog();
  }

  // Validates at the moment and expects the answer and the one line (none for a pass).
  void ExpectValidation(const std::string& code, const std::string& id, TDateTime now,
                        bool accepted, const std::string& escaped_line = "") {
    SCOPED_TRACE(testing::Message() << "code \"" << code << "\" id \"" << id << "\" at "
                                    << FormatDateTime("yyyy-mm-dd hh:nn:ss", now) << "."
                                    << DecodeDateTime(now).millisecond);
    // Clearing first makes the count below cover this call's lines only.
    ClearLog();
    EXPECT_EQ(ValidateSecurityCodeAt(code, id, now), accepted);
    const std::vector<std::string> messages = LogMessages();
    if (accepted) {
      EXPECT_TRUE(messages.empty()) << LogText();
    } else {
      ASSERT_EQ(messages.size(), 1u) << LogText();
      EXPECT_EQ(messages[0], escaped_line);
    }
  }

  // The making moment shared by the tests that validate at fixed times.
  const TDateTime made_ = At(2024, 1, 31, 23, 59, 59);
};

TEST_F(SecurityCodeTest, MadeCodesDecodeToTheirPlainText) {
  // Identifiers of 5, 6 and 7 characters leave remainders 0, 1 and 2 of 21, 22, 23 bytes.
  for (const std::string id : {"12345", "123456", "1234567", "", "a"}) {
    SCOPED_TRACE("identifier " + id);
    // The plain text is "<", the identifier, ">" and 14 digits, so id.size() + 16 bytes: "12345"
    // gives 21 bytes and 28 characters.
    const std::string code = MakeSecurityCodeAt(id, made_);
    EXPECT_EQ(DecodeCodeText(code, kCodeKey), "<" + id + ">20240131235959");
    EXPECT_EQ(code.size(), (id.size() + 16 + 2) / 3 * 4);
  }
}

TEST_F(SecurityCodeTest, StampDropsMilliseconds) {
  // 999 ms still give second 59, because the stamp is not rounded up.
  const std::string code = MakeSecurityCodeAt("x", At(2025, 12, 7, 14, 3, 59, 999));
  EXPECT_EQ(DecodeCodeText(code, kCodeKey), "<x>20251207140359");
}

TEST_F(SecurityCodeTest, FillersSitInTheShortGroupsPlacesOnly) {
  // Identifiers of 9, 10 and 11 characters give 25, 26 and 27 bytes, so nine groups and 36
  // characters each. Their remainders of 1, 2 and 0 mean 2, 1 and 0 fillers.
  const std::pair<std::string, std::size_t> cases[] = {
      {"123456789", 2}, {"1234567890", 1}, {"12345678901", 0}};
  for (int round = 0; round < 20; ++round) {
    for (const auto& [id, fillers] : cases) {
      SCOPED_TRACE("identifier " + id);
      const std::string code = MakeSecurityCode(id);
      ASSERT_EQ(code.size(), 36u);
      for (std::size_t i = 0; i < code.size(); ++i) {
        // The first 64 characters of kCodeAlphabet are the value characters.
        const bool is_value = kCodeAlphabet.substr(0, 64).find(code[i]) != std::string::npos;
        const bool is_filler =
            std::find(kCodeFillers.begin(), kCodeFillers.end(), code[i]) != kCodeFillers.end();
        if (i >= code.size() - fillers) {
          EXPECT_TRUE(is_filler) << code << " place " << i;
        } else {
          EXPECT_TRUE(is_value) << code << " place " << i;
        }
      }
    }
  }
}

TEST_F(SecurityCodeTest, FreshCodeFromTheClockPasses) {
  // The code is made from the clock and checked at once, against an identifier that differs only
  // in letter case.
  const std::string code = MakeSecurityCode("Scan0001");
  EXPECT_TRUE(ValidateSecurityCode(code, "scan0001"));
  EXPECT_TRUE(LogMessages().empty());
}

TEST_F(SecurityCodeTest, AgeBoundaries) {
  const std::string code = MakeSecurityCodeAt("12345", made_);
  ExpectValidation(code, "12345", made_, true);
  // Fifteen minutes after made_, which is 23:59:59, the code still passes across the day change.
  ExpectValidation(code, "12345", At(2024, 2, 1, 0, 14, 59), true);  // 15 minutes
  ExpectValidation(code, "12345", At(2024, 2, 1, 0, 15, 0), false,   // 15 min 1 s
                   "Image Security has timed out.");
  // The lifetime is 900.288 seconds.
  ExpectValidation(code, "12345", At(2024, 2, 1, 0, 14, 59, 287), true);
  ExpectValidation(code, "12345", At(2024, 2, 1, 0, 14, 59, 289), false,
                   "Image Security has timed out.");
  // TDateTime counts days, so seconds are divided by 86400 before they are added.
  ExpectValidation(code, "12345", made_ + 900.287 / 86400, true);
  ExpectValidation(code, "12345", made_ + 900.289 / 86400, false, "Image Security has timed out.");
  // A stamp in the future passes, however far.
  ExpectValidation(code, "12345", At(2024, 1, 31, 23, 0, 0), true);
  ExpectValidation(code, "12345", At(2000, 1, 1, 0, 0, 0), true);
}

TEST_F(SecurityCodeTest, IdentityIgnoresAsciiLetterCaseOnly) {
  // 0xC9 is a byte outside A to Z, and the case folding leaves it as it is.
  const std::string code = MakeSecurityCodeAt("IMG\xC9-ABC", made_);
  ExpectValidation(code, "img\xC9-abc", made_, true);
  ExpectValidation(code, "Img\xC9-aBc", made_, true);
  // Letters outside A to Z must match exactly: 0xE9 is not 0xC9.
  ExpectValidation(code, "img\xE9-abc", made_, false,
                   "Image ID &quot;img\xE9-abc&quot; did not match the Security ID &quot;"
                   "img\xC9-abc");
}

TEST_F(SecurityCodeTest, MismatchLineKeepsTheImageIdAndLowersTheSecurityId) {
  const std::string code = MakeSecurityCodeAt("ABC123", made_);
  // The line quotes the image ID as given and the security ID in lower case, with quotes escaped
  // as &quot;.
  ExpectValidation(code, "Xyz123", made_, false,
                   "Image ID &quot;Xyz123&quot; did not match the Security ID &quot;abc123");
}

TEST_F(SecurityCodeTest, EachFailureAddsItsOneLine) {
  // Decoding never fails on content, so the decryption line cannot be provoked from here.
  ExpectValidation("", "12345", made_, false, "Security code is in the wrong format.");
  // Thirteen stamp digits, and a space where ">" belongs, are format errors, not stamp errors.
  ExpectValidation(CodeOf("<12345>2024013123595"), "12345", made_, false,
                   "Security code is in the wrong format.");
  ExpectValidation(CodeOf("<12345 20240131235959"), "12345", made_, false,
                   "Security code is in the wrong format.");
  // Month 13 passes the format check but not the stamp check, and the line quotes the stamp.
  ExpectValidation(CodeOf("<12345>20241331235959"), "12345", made_, false,
                   "Security code 20241331235959 was not a valid time stamp.");
  // Made one day before made_, so far past the lifetime.
  ExpectValidation(MakeSecurityCodeAt("12345", made_ - 1), "12345", made_, false,
                   "Image Security has timed out.");
  ExpectValidation(MakeSecurityCodeAt("12345", made_), "54321", made_, false,
                   "Image ID &quot;54321&quot; did not match the Security ID &quot;12345");
}

TEST_F(SecurityCodeTest, NothingIsLoggedWhileLoggingIsOff) {
  // Logging is turned off after SetUp turned it on: the failure is still returned but not logged.
  SetLogging(false);
  EXPECT_FALSE(ValidateSecurityCodeAt("", "12345", made_));
  EXPECT_EQ(LogText(), "");
}

TEST_F(SecurityCodeTest, StampFieldsAreDigitsOnlyAndInRange) {
  // Refused stamps: a non-digit, months 13 and 00, day 30 of month 2, day 29 of month 2 in a
  // non-leap year, hour 24, minute or second 60, year 0000, spaces, a sign, a leading "$" or "0x",
  // and dashes.
  const std::string refused[] = {
      "2024013123595x", "20241331235959", "20240001235959", "20240230235959", "20230229120000",
      "20240131245959", "20240131236059", "20240131235960", "00000131235959", " 024013123595 9",
      "+2024013123595", "$7E80131235959", "0x7e0131235959", "2024-1-3123595",
  };
  for (const std::string& stamp : refused) {
    SCOPED_TRACE("stamp " + stamp);
    ExpectValidation(CodeOf("<1>" + stamp), "1", made_, false,
                     "Security code " + stamp + " was not a valid time stamp.");
  }
  // Day 29 of month 2 is accepted in a leap year.
  ExpectValidation(CodeOf("<1>20240229120000"), "1", At(2024, 2, 29, 12, 0, 0), true);
}

TEST_F(SecurityCodeTest, OnlyTheFirstFourteenStampCharactersCount) {
  // Text after the first 14 stamp characters is ignored.
  ExpectValidation(CodeOf("<1>20240131235959 and more"), "1", made_, true);
  // On failure the line quotes everything after ">", escaped, not just the 14 characters.
  ExpectValidation(CodeOf("<1>20241331235959<b>"), "1", made_, false,
                   "Security code 20241331235959&lt;b&gt; was not a valid time stamp.");
}

TEST_F(SecurityCodeTest, TextWithoutOpeningBracketHasAnEmptySecurityId) {
  // Without "<" the security ID is empty, so only an empty image ID matches.
  ExpectValidation(CodeOf("12345>20240131235959"), "12345", made_, false,
                   "Image ID &quot;12345&quot; did not match the Security ID &quot;");
  ExpectValidation(CodeOf("12345>20240131235959"), "", made_, true);
}

TEST_F(SecurityCodeTest, IdentifierWithClosingBracketIsCutThere) {
  // The first ">" ends the identifier, so "ab" becomes the security ID and the rest becomes the
  // stamp text.
  const std::string code = MakeSecurityCodeAt("ab>cd", made_);
  // The stamp is read from "cd>2024...", which is no time stamp.
  ExpectValidation(code, "ab>cd", made_, false,
                   "Security code cd&gt;20240131235959 was not a valid time stamp.");
  // Here the ">" after the stamp falls past its 14 characters and is ignored.
  ExpectValidation(CodeOf("<ab>20240131235959>cd"), "ab", made_, true);
}

TEST_F(SecurityCodeTest, BytesBeforeTheOpeningBracketAreIgnored) {
  // The bytes before "<" are skipped.
  ExpectValidation(CodeOf("xyz\x01<12345>20240131235959"), "12345", made_, true);
  // ... unless they hold a ">", which then ends the security ID and starts the stamp.
  ExpectValidation(CodeOf("x>y<12345>20240131235959"), "12345", made_, false,
                   "Security code y&lt;12345&gt;20240131235959 was not a valid time stamp.");
}

TEST_F(SecurityCodeTest, CodeWithPadsInsteadOfFillersPasses) {
  std::string code = MakeSecurityCodeAt("123456789", made_);  // two fillers at the end
  // The two fillers are swapped for standard base64 pads.
  code.replace(code.size() - 2, 2, "==");
  ExpectValidation(code, "123456789", made_, true);
}

TEST_F(SecurityCodeTest, ForeignCharactersNeverRaise) {
  std::string code;
  // All 256 byte values, most of them not value characters, are used as a code.
  for (int c = 0; c < 256; ++c) code += static_cast<char>(c);
  EXPECT_FALSE(ValidateSecurityCodeAt(code, "12345", made_));
  // Decoding does not fail on content, so a single failure line is logged.
  EXPECT_EQ(LogMessages().size(), 1u);
}

TEST_F(SecurityCodeTest, ManyThreadsMakeAndValidateAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread makes and checks its own identifiers with the live clock.
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string id = "Img" + std::to_string(t) + "_" + std::to_string(i);
        const std::string code = MakeSecurityCode(id);
        if (!ValidateSecurityCode(code, id)) ++wrong;
        // Every fourth round also checks a wrong identifier, which must fail and log a mismatch
        // line.
        if (i % 4 == 0 && ValidateSecurityCode(code, id + "x")) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // Passing validations log nothing, so the log holds one line per wrong-identifier check: 8 × 400
  // / 4 = 800.
  EXPECT_EQ(LogMessages().size(), static_cast<std::size_t>(kThreads * kRounds / 4));
}

}  // namespace
}  // namespace lumo::viewer
