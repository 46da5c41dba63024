/*
 * Writes compact JSON with no indent and replaces invalid UTF-8 instead of throwing.
 */
#include "converter/services/json_text.h"

#include <nlohmann/json.hpp>

namespace lumo::converter {

std::string JsonText(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace lumo::converter
