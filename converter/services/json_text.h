// The text of the image service's JSON documents (info.json, the manifests). Pure
// functions.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace lumo::converter {

// The value as compact JSON text, members in the order they were added. Each ill-formed
// UTF-8 sequence in a string (a file name may hold any bytes) becomes U+FFFD, so that the
// document stays valid; nothing throws.
std::string JsonText(const nlohmann::ordered_json& value);

}  // namespace lumo::converter
