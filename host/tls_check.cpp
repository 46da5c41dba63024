/*
 * Checks TLS settings without starting a server. Each function builds the GnuTLS object that its
 * setting would produce and releases it at once. It returns the library's error text when the
 * build fails.
 */
#include "host/tls_check.h"

#include <gnutls/gnutls.h>

namespace lumo::host {

std::optional<std::string> CertificatePairProblem(const std::string& cert_pem,
                                                  const std::string& key_pem) {
  gnutls_certificate_credentials_t credentials = nullptr;
  if (gnutls_certificate_allocate_credentials(&credentials) != GNUTLS_E_SUCCESS) {
    return "GnuTLS cannot allocate credentials";
  }
  const gnutls_datum_t cert{reinterpret_cast<unsigned char*>(const_cast<char*>(cert_pem.data())),
                            static_cast<unsigned>(cert_pem.size())};
  const gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(key_pem.data())),
                           static_cast<unsigned>(key_pem.size())};
  const int status = gnutls_certificate_set_x509_key_mem(credentials, &cert, &key, GNUTLS_X509_FMT_PEM);
  // The credentials are freed whatever the outcome; only the status is kept.
  gnutls_certificate_free_credentials(credentials);
  if (status >= 0) return std::nullopt;
  return std::string(gnutls_strerror(status));
}

std::optional<std::string> PrioritiesProblem(const std::string& priorities) {
  gnutls_priority_t parsed = nullptr;
  const char* where = nullptr;
  const int status = gnutls_priority_init(&parsed, priorities.c_str(), &where);
  if (status == GNUTLS_E_SUCCESS) {
    gnutls_priority_deinit(parsed);
    return std::nullopt;
  }
  std::string problem = gnutls_strerror(status);
  // where points into the priority string at the rejected part, so the message quotes the string
  // from there to its end.
  if (where != nullptr) problem += " at \"" + std::string(where) + "\"";
  return problem;
}

}  // namespace lumo::host
