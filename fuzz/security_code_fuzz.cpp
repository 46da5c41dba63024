// The security code decoder and validator at a fixed moment. Input: an image id, NUL,
// a code. The validator must answer without raising; its verdict must hold what codes.h
// promises of it, whatever the code: it reads only the text the code carries, ignores the
// letter case of the id, and never turns from no to yes as time goes on; a refusal is
// one of the documented lines. Codes made for the id pass while they are fresh (or
// stamped in the future) and fail once older than the lifetime or for another id; the
// codec gives back what it encoded.
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "security/code_codec.h"
#include "security/codes.h"
#include "util/datetime.h"
#include "viewer/module_state.h"

namespace {

using lumo::fuzz::Fail;

// 15 March 2024, 10:30:00.
const lumo::TDateTime kNow = 45366.4375;
const lumo::TDateTime kMinute = 1.0 / (24 * 60);

bool Accepted(std::string_view code, std::string_view id, lumo::TDateTime now = kNow) {
  return lumo::ValidateSecurityCodeAt(code, id, now);
}

// The id with the letter case of every ASCII letter turned.
std::string SwapCase(std::string_view id) {
  std::string swapped(id);
  for (char& c : swapped) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
  }
  return swapped;
}

// Whether line is one of the refusals that codes.h lists for this id.
bool IsDocumentedRefusal(std::string_view line, std::string_view id) {
  if (line == "Security code decryption caused an error." ||
      line == "Security code is in the wrong format." || line == "Image Security has timed out.") {
    return true;
  }
  if (line.starts_with("Security code ") && line.ends_with(" was not a valid time stamp.")) {
    return true;
  }
  return line.starts_with("Image ID \"" + std::string(id) + "\" did not match the Security ID \"");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumo::viewer::SetLogging(false);  // refusals are read through SecurityCodeRefusal
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = lumo::fuzz::SplitInput(lumo::fuzz::AsText(data, size), 2);
  const std::string_view id = parts[0], code = parts[1];

  const bool accepted = Accepted(code, id);
  const std::string text = lumo::DecodeCodeText(code, lumo::kCodeKey);
  const std::string recoded = lumo::EncodeCodeText(text, lumo::kCodeKey);
  if (lumo::DecodeCodeText(recoded, lumo::kCodeKey) != text) {
    Fail("decoding an encoded text does not give it back");
  }
  if (Accepted(recoded, id) != accepted) {
    Fail("two codes of the same text get different verdicts");
  }
  if (Accepted(code, SwapCase(id)) != accepted) Fail("the id's letter case changes the verdict");
  if (accepted && !Accepted(code, id, kNow - 24 * 60 * kMinute)) {
    Fail("a code accepted now is refused a day earlier");
  }
  if (!accepted && Accepted(code, id, kNow + 24 * 60 * kMinute)) {
    Fail("a code refused now is accepted a day later");
  }
  if (!accepted) {
    const std::optional<std::string> refusal = lumo::SecurityCodeRefusal(code, id, kNow);
    if (!refusal || !IsDocumentedRefusal(*refusal, id)) Fail("a refusal that codes.h does not list");
  }

  // An id with ">" cannot be told apart from the stamp that follows it.
  if (id.find('>') == std::string_view::npos) {
    if (!Accepted(lumo::MakeSecurityCodeAt(id, kNow), id)) Fail("a fresh code for the id is refused");
    if (!Accepted(lumo::MakeSecurityCodeAt(id, kNow - 10 * kMinute), id)) {
      Fail("a code for the id made 10 minutes ago is refused");
    }
    if (!Accepted(lumo::MakeSecurityCodeAt(id, kNow + 60 * kMinute), id)) {
      Fail("a code for the id stamped an hour ahead is refused");
    }
    if (Accepted(lumo::MakeSecurityCodeAt(id, kNow - 20 * kMinute), id)) {
      Fail("a code for the id made 20 minutes ago is accepted");
    }
    if (Accepted(lumo::MakeSecurityCodeAt(std::string(id) + "x", kNow), id)) {
      Fail("a code for another id is accepted");
    }
  }
  return 0;
}
