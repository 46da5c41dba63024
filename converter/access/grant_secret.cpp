/*
 * Holds the grant key as a shared pointer that is swapped under a mutex. ApplyGrantSecret builds
 * the new key outside the lock and then publishes it. CurrentGrantSecret hands out a copy of the
 * pointer, so a key taken by a request stays alive after a later swap. Without a file, the key is
 * kMinSecretBytes random bytes, fixed for the life of the process.
 */
#include "converter/access/grant_secret.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "settings/secret_file.h"

namespace lumo::converter {
namespace {

std::mutex secret_mutex;
// Starts as an empty key, which counts as no key, until ApplyGrantSecret runs.
std::shared_ptr<const std::string> secret_in_force = std::make_shared<const std::string>();

// 32 bytes from the kernel's random source, made on first use.
const std::string& ProcessSecret() {
  static const std::string secret = [] {
    std::string bytes(kMinSecretBytes, '\0');
    std::size_t held = 0;
    while (held < bytes.size()) {
      // Loops because getrandom may return fewer bytes than asked.
      const ssize_t n = getrandom(bytes.data() + held, bytes.size() - held, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) std::abort();  // no kernel random source: nothing can be signed safely
      held += static_cast<std::size_t>(n);
    }
    return bytes;
  }();
  return secret;
}

void WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

void ApplyGrantSecret(const Settings& settings) {
  std::string key;
  if (settings.grant_secret_file.empty()) {
    key = ProcessSecret();
  } else {
    SecretFile secret = ReadSecretFile(settings.grant_secret_file);
    if (secret.bytes.empty()) {
      WriteLine("pixconv: grantsecretfile " + settings.grant_secret_file + " " + secret.problem +
                ": no grants until it can be used");
    }
    key = std::move(secret.bytes);
  }
  auto made = std::make_shared<const std::string>(std::move(key));
  std::lock_guard lock(secret_mutex);
  secret_in_force = std::move(made);
}

std::shared_ptr<const std::string> CurrentGrantSecret() {
  std::lock_guard lock(secret_mutex);
  return secret_in_force;
}

}  // namespace lumo::converter
