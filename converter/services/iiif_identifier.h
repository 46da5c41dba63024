// The identifier of one page of one stored file in the image service's addresses:
//   HEX(root index "/" path below that root) "." page ["." HEX(security code)]
// in lowercase hexadecimal, so that it holds unreserved characters only (the host decodes
// "%2F" and merges slashes before the converter sees a path). The root index counts the
// configured roots (getsource first, then sourceroots), so an identifier stays the same
// across restarts while the settings do; the code is there on port 443 only, where every
// image request must carry one. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::converter {

struct PageIdentifier {
  std::size_t root = 0;       // index into the configured roots
  std::string relative_path;  // below that root, "/" separated, never empty
  int page = 0;
  std::string code;  // the security code, or empty
};

std::string FormatPageIdentifier(const PageIdentifier& id);

// The identifier's parts; nothing when it is malformed (odd or non-hex digits, no page,
// a path that is empty, absolute, or holds "." or ".." segments or a NUL byte).
std::optional<PageIdentifier> ParsePageIdentifier(std::string_view text);

// The identifier of a canonical file path: the first configured root (resolved) that
// holds it; nothing when none does. resolved_roots[i] is configured root i resolved,
// empty when it does not exist.
std::optional<PageIdentifier> IdentifyFile(std::string_view canonical_path,
                                           const std::vector<std::string>& resolved_roots,
                                           int page);

// The configured roots, each resolved on its own (empty for one that does not exist), so
// that their indexes stay those of the settings.
std::vector<std::string> ResolveEachRoot(const std::vector<std::string>& roots);

// The roots of ResolveEachRoot that exist, in order: what ResolveRoots gives for the same
// settings, without resolving them again.
std::vector<std::string> ExistingRoots(const std::vector<std::string>& each_root);

}  // namespace lumo::converter
