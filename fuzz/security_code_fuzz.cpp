// The security code decoder and validator at a fixed moment. Input: an image id, NUL,
// a code. The validator must answer without raising; a code made for the id at that
// moment must pass, and the codec must give back what it encoded.
#include "fuzz/fuzz_input.h"
#include "security/code_codec.h"
#include "security/codes.h"
#include "util/datetime.h"
#include "viewer/module_state.h"

namespace {

// 15 March 2024, 10:30:00.
const lumo::TDateTime kNow = 45366.4375;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumo::viewer::SetLogging(false);  // the refusal lines are checked through SecurityCodeRefusal
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = lumo::fuzz::SplitInput(lumo::fuzz::AsText(data, size), 2);
  const std::string_view id = parts[0], code = parts[1];

  const bool accepted = lumo::ValidateSecurityCodeAt(code, id, kNow);
  if (accepted != !lumo::SecurityCodeRefusal(code, id, kNow)) {
    lumo::fuzz::Fail("the validator and the refusal disagree");
  }
  lumo::DecodeCodeText(code, lumo::kCodeKey);

  if (lumo::DecodeCodeText(lumo::EncodeCodeText(code, lumo::kCodeKey), lumo::kCodeKey) != code) {
    lumo::fuzz::Fail("decoding an encoded text does not give it back");
  }
  // An id with ">" cannot be told apart from the stamp that follows it.
  if (id.find('>') == std::string_view::npos &&
      !lumo::ValidateSecurityCodeAt(lumo::MakeSecurityCodeAt(id, kNow), id, kNow)) {
    lumo::fuzz::Fail("a fresh code for the id is refused");
  }
  return 0;
}
