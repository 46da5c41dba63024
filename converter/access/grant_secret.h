// The key that signs the converter's grants: the bytes of the settings' grantsecretfile,
// or, without that key, a random key made once per process (grants then end with a
// restart and hold on one instance only). When the file cannot be used there is no key:
// no grant is made or accepted, codes alone apply. The key is read when the settings are
// put in force, not per request. Safe from any thread.
#pragma once

#include <memory>
#include <string>

#include "settings/settings.h"

namespace lumo::converter {

// Puts in force the key the settings name; a file that cannot be used writes one line to
// standard error ("pixconv: grantsecretfile PATH …: no grants until it can be used").
void ApplyGrantSecret(const Settings& settings);

// The key in force; empty when there is none.
std::shared_ptr<const std::string> CurrentGrantSecret();

}  // namespace lumo::converter
