/*
 * Computes HMAC-SHA-256 with GnuTLS's one-call function. It compares MACs by OR-ing the XOR of
 * every byte pair, so the loop runs the full length whatever the bytes hold.
 */
#include "converter/access/hmac_sha256.h"

#include <gnutls/crypto.h>

#include <cstdlib>

namespace lumo::converter {

std::string HmacSha256(std::string_view key, std::string_view data) {
  std::string mac(kMacBytes, '\0');
  // Fails only for an unknown algorithm: SHA-256 is always built in.
  if (gnutls_hmac_fast(GNUTLS_MAC_SHA256, key.data(), key.size(), data.data(), data.size(),
                       mac.data()) != 0) {
    std::abort();
  }
  return mac;
}

bool SameMac(std::string_view a, std::string_view b) {
  // Only a difference in length ends the comparison early.
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    differ = static_cast<unsigned char>(differ | (a[i] ^ b[i]));
  }
  return differ == 0;
}

}  // namespace lumo::converter
