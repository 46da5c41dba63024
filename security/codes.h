// Security codes: an identifier and the local time a code was made, "<" + identifier +
// ">" + "yyyymmddhhnnss", written with the code codec and the code key. A code is
// accepted for kCodeLifetime after its time stamp. Nothing here takes a lock; every
// function is safe from any thread (failure lines go through the locked activity log).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/datetime.h"

namespace lumo {

// How long a code stays valid, in days: 900.288 seconds, a little over 15 minutes.
inline constexpr TDateTime kCodeLifetime = 0.01042;

// A fresh code for the identifier, stamped with the local clock. Never fails.
std::string MakeSecurityCode(std::string_view identifier);

// The same, stamped with the given moment (milliseconds are dropped).
std::string MakeSecurityCodeAt(std::string_view identifier, TDateTime moment);

// Codes for any number of identifiers, all stamped with one moment (milliseconds are
// dropped): Make(identifier) equals MakeSecurityCodeAt(identifier, moment), with the
// stamp written once.
class SecurityCodeMaker {
 public:
  explicit SecurityCodeMaker(TDateTime moment);
  std::string Make(std::string_view identifier) const;
  // The code that Make gave for the identifier, with its random fillers drawn anew: what
  // another Make(identifier) may give, without encoding the identifier again.
  std::string MakeAgain(std::string code, std::string_view identifier) const;

 private:
  std::string stamp_;  // yyyymmddhhnnss
};

// True when the code was made for image_id (ASCII letter case aside) and its time stamp
// is at most kCodeLifetime old by the local clock (a stamp in the future passes).
// Otherwise false, with exactly one line added to the activity log:
//   "Security code decryption caused an error."
//   "Security code is in the wrong format."        (fewer than 14 characters after ">")
//   "Security code STAMP was not a valid time stamp."
//   "Image Security has timed out."
//   "Image ID "IMAGE_ID" did not match the Security ID "lower-cased security id"
// (the last one has no closing quotation mark). Never raises.
bool ValidateSecurityCode(std::string_view code, std::string_view image_id) noexcept;

// The same, judged at the moment `now` instead of the local clock.
bool ValidateSecurityCodeAt(std::string_view code, std::string_view image_id,
                            TDateTime now) noexcept;

// Why the code would be refused at the moment `now`: the line that ValidateSecurityCodeAt
// adds to the log; nothing when it would be accepted. Writes no log line.
std::optional<std::string> SecurityCodeRefusal(std::string_view code, std::string_view image_id,
                                               TDateTime now);

}  // namespace lumo
