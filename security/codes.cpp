/*
 * Makes security codes by putting "<", the identifier, ">" and a 14-digit stamp of the moment
 * through EncodeCodeText with kCodeKey. It checks a code with SecurityCodeRefusal: decode, split
 * at the markers, require 14 stamp characters that form a valid moment, compare the age with
 * kCodeLifetime, then compare the ids with ASCII case ignored. ValidateSecurityCodeAt turns a
 * refusal into a log line and false. SecurityCodeMaker formats the stamp once for many codes.
 * MakeAgain only redraws fillers, so it needs the identifier that Make was given.
 */
#include "security/codes.h"

#include <optional>

#include "security/code_codec.h"
#include "util/activity_log.h"
#include "util/text.h"

namespace lumo {
namespace {

constexpr std::size_t kStampLength = 14;  // yyyymmddhhnnss

// Writes the lowest `width` decimal digits of value, zero-padded from the right; for example 7
// with width 2 gives "07". The buffer holds four, so width must be at most 4.
void AppendDigits(std::string& out, int value, int width) {
  char digits[4];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// The field's value when every one of its characters is a decimal digit.
std::optional<int> ReadDigits(std::string_view field) {
  // An empty field reads as 0, but ReadTimeStamp never passes one. At most four digits are read,
  // so the value cannot overflow.
  int value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The moment of a time stamp's first 14 characters, when they form a valid date and time.
std::optional<TDateTime> ReadTimeStamp(std::string_view stamp) {
  // Year in places 0 to 3, then month, day, hour, minute and second in two places each, matching
  // the order in which the constructor writes them.
  static constexpr std::size_t kStart[] = {0, 4, 6, 8, 10, 12};
  static constexpr std::size_t kWidth[] = {4, 2, 2, 2, 2, 2};
  int fields[6];
  for (int i = 0; i < 6; ++i) {
    // Only the first 14 characters are read; anything after them in the stamp is ignored.
    const std::optional<int> field = ReadDigits(stamp.substr(kStart[i], kWidth[i]));
    if (!field) return std::nullopt;
    fields[i] = *field;
  }
  const DateTimeParts parts{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], 0};
  TDateTime moment = 0;
  // Milliseconds are 0; any field combination that TryEncodeDateTime refuses makes the whole stamp
  // invalid.
  if (!TryEncodeDateTime(parts, moment)) return std::nullopt;
  return moment;
}

}  // namespace

std::string MakeSecurityCode(std::string_view identifier) {
  return MakeSecurityCodeAt(identifier, Now());
}

std::string MakeSecurityCodeAt(std::string_view identifier, TDateTime moment) {
  return SecurityCodeMaker(moment).Make(identifier);
}

// Only year through second are written, so codes made within the same second share a stamp.
SecurityCodeMaker::SecurityCodeMaker(TDateTime moment) {
  const DateTimeParts p = DecodeDateTime(moment);
  stamp_.reserve(kStampLength);
  AppendDigits(stamp_, p.year, 4);
  AppendDigits(stamp_, p.month, 2);
  AppendDigits(stamp_, p.day, 2);
  AppendDigits(stamp_, p.hour, 2);
  AppendDigits(stamp_, p.minute, 2);
  AppendDigits(stamp_, p.second, 2);
}

std::string SecurityCodeMaker::Make(std::string_view identifier) const {
  std::string text;
  text.reserve(identifier.size() + 2 + kStampLength);
  text += '<';
  text += identifier;
  text += '>';
  text += stamp_;
  return EncodeCodeText(text, kCodeKey);
}

std::string SecurityCodeMaker::MakeAgain(std::string code, std::string_view identifier) const {
  // The size must match the text that Make encodes: identifier, two markers and 14 stamp digits. A
  // 5-byte identifier gives 21 bytes, 21 % 3 = 0, so the code is unchanged; 6 bytes gives 22,
  // short by 2, so the last two characters are redrawn; 7 bytes gives 23, so only the last one is
  // redrawn.
  RedrawCodeFillers(code, identifier.size() + 2 + kStampLength);
  return code;
}

bool ValidateSecurityCode(std::string_view code, std::string_view image_id) noexcept {
  return ValidateSecurityCodeAt(code, image_id, Now());
}

bool ValidateSecurityCodeAt(std::string_view code, std::string_view image_id,
                            TDateTime now) noexcept {
  try {
    std::optional<std::string> refusal = SecurityCodeRefusal(code, image_id, now);
    if (refusal) AddLogLine(*refusal);
    return !refusal;
  } catch (...) {
    // Only running out of memory while forming a line gets here; the answer stays no.
    return false;
  }
}

std::optional<std::string> SecurityCodeRefusal(std::string_view code, std::string_view image_id,
                                               TDateTime now) {
  std::string security_id;
  std::string stamp;
  // Any exception from decoding or splitting becomes the decryption refusal instead of leaving the
  // function.
  try {
    const std::string text = DecodeCodeText(code, kCodeKey);
    security_id = TextBetween(text, "<", ">");
    stamp = TextAfter(text, ">");
  } catch (...) {
    return "Security code decryption caused an error.";
  }
  // Tested before ReadTimeStamp, so its fixed field positions always fall inside the stamp.
  if (stamp.size() < kStampLength) return "Security code is in the wrong format.";
  const std::optional<TDateTime> moment = ReadTimeStamp(stamp);
  if (!moment) return "Security code " + stamp + " was not a valid time stamp.";
  // An age equal to the lifetime passes, and so does a stamp in the future.
  if (now - *moment > kCodeLifetime) return "Image Security has timed out.";
  // Both sides are lowered before comparing, and the refusal quotes the lowered security id.
  const std::string lower_security_id = LowerAscii(security_id);
  if (lower_security_id != LowerAscii(image_id)) {
    return "Image ID \"" + std::string(image_id) + "\" did not match the Security ID \"" +
           lower_security_id;
  }
  return std::nullopt;
}

}  // namespace lumo
