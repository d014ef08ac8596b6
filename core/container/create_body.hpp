#pragma once
// The engine's container create body, read from the free JSON a caller sends: only the keys the
// Engine API defines (case included) are kept, each must have the API's value type, and null
// counts as absent. Unknown keys are dropped at every level, so a caller cannot smuggle a
// field the daemon does not know into the engine.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrelyn::container {

// The body to send, its top-level keys in the Engine API's order; the error is the reader's
// message, e.g. "invalid type: integer `5`, expected a string".
std::expected<nlohmann::ordered_json, std::string> decode_create_body(const nlohmann::json& config);

}  // namespace kestrelyn::container
