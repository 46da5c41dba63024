// A file holding a secret shared by the instances of an installation (the grant secret):
// its bytes as they are, 32 to 4096 of them. Safe from any thread.
#pragma once

#include <string>

namespace lumo {

inline constexpr std::size_t kMinSecretBytes = 32;
inline constexpr std::size_t kMaxSecretBytes = 4096;

struct SecretFile {
  std::string bytes;    // empty when the file cannot be used
  std::string problem;  // why it cannot be used: "cannot be read (…)", "holds only N bytes", …
  bool others_may_read = false;  // group or others may read it
};

SecretFile ReadSecretFile(const std::string& path);

}  // namespace lumo
