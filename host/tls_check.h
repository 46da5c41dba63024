// What the start would find wrong with the TLS settings, found the way libmicrohttpd's
// GnuTLS will load them: the certificate and key as a matching PEM pair, the priority
// string as GnuTLS parses it. For --check. Pure functions.
#pragma once

#include <optional>
#include <string>

namespace lumo::host {

// Why the PEM certificate (chain) and key cannot serve TLS: garbage, a key where the
// certificate belongs, a key that is not the certificate's; nothing when they can.
std::optional<std::string> CertificatePairProblem(const std::string& cert_pem,
                                                  const std::string& key_pem);

// Why GnuTLS refuses the priority string, naming where; nothing when it takes it.
std::optional<std::string> PrioritiesProblem(const std::string& priorities);

}  // namespace lumo::host
