/*
 * Pulls one member out of a JSON row and turns it into a display cell, each reader with its own
 * fallback for a missing member, a wrong type or a row that is not an object. Two private member
 * lookups, one on any JSON value and one on a raw object map, return a pointer or null, so every
 * reader checks presence and type before it reads. The cell helpers at the end route rows through
 * as_object, which substitutes a static empty map for non-object rows, so those rows yield
 * fallbacks instead of throwing.
 */
#include "cli/output/fields.hpp"

#include "cli/output/format.hpp"
#include "cli/output/output.hpp"

namespace kestrelyn::cli::output {

namespace {

// Null for a non-object row or an absent key, so find is never called on an array or a scalar.
const nlohmann::json* member(const nlohmann::json& row, std::string_view key) {
  if (!row.is_object()) return nullptr;
  auto found = row.find(key);
  return found == row.end() ? nullptr : &*found;
}

// The key is copied into a std::string because the map's find is called with its own key type.
const nlohmann::json* member(const nlohmann::json::object_t& object, std::string_view key) {
  auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &found->second;
}

const nlohmann::json::object_t& empty_object() {
  // Static, so the returned reference stays valid after every call.
  static const nlohmann::json::object_t empty;
  return empty;
}

const nlohmann::json::object_t& as_object(const nlohmann::json& row) {
  return row.is_object() ? row.get_ref<const nlohmann::json::object_t&>() : empty_object();
}

}  // namespace

std::string string_field_from_object(const nlohmann::json::object_t& object, std::string_view key) {
  const auto* value = member(object, key);
  if (value == nullptr || !value->is_string()) return "-";
  return value->get<std::string>();
}

std::int64_t int_field_from_object(const nlohmann::json::object_t& object, std::string_view key) {
  const auto* value = member(object, key);
  if (value == nullptr) return 0;
  // A non-integer or out-of-range value counts as 0, the same as a missing one. As a result
  // integer_cell shows "0" rather than "-".
  return integer_value(*value).value_or(0);
}

std::string optional_int_field(const nlohmann::json& row, std::string_view key) {
  const auto* value = member(row, key);
  if (value == nullptr) return "-";
  auto number = integer_value(*value);
  return number ? std::to_string(*number) : "-";
}

std::string bool_field(const nlohmann::json& row, std::string_view key) {
  const auto* value = member(row, key);
  if (value == nullptr || !value->is_boolean()) return "-";
  return value->get<bool>() ? "true" : "false";
}

std::string first_name(const nlohmann::json& row) {
  const auto* names = member(row, "names");
  if (names == nullptr || !names->is_array() || names->empty() || !names->front().is_string()) {
    return "-";
  }
  auto name = names->front().get<std::string>();
  // Strips every leading '/', so "/web" gives "web". A name made only of slashes gives an empty
  // string rather than "-".
  auto first = name.find_first_not_of('/');
  return first == std::string::npos ? std::string{} : name.substr(first);
}

std::string string_array_field(const nlohmann::json& row, std::string_view key) {
  const auto* values = member(row, key);
  if (values == nullptr || !values->is_array()) return "-";
  std::string joined;
  bool any = false;
  for (const auto& item : *values) {
    if (!item.is_string()) continue;
    if (any) joined += ',';
    joined += item.get<std::string>();
    any = true;
  }
  // Non-string elements are skipped, and if none are left the result is "-".
  return joined.empty() ? "-" : joined;
}

std::string target_probe_field(const nlohmann::json& row) {
  const auto* probe = member(row, "targetProbe");
  if (probe == nullptr) return "-";
  const auto* result = member(*probe, "result");
  std::string outcome = result != nullptr && result->is_string() ? result->get<std::string>() : "-";
  // Any outcome other than "unknown" is shown as it is, including "-" for a missing or non-string
  // result. Only "unknown" takes the reason: reason "denied" gives "unknown:denied", and no reason
  // gives plain "unknown".
  if (outcome != "unknown") return outcome;
  const auto* reason = member(*probe, "reason");
  std::string why = reason != nullptr && reason->is_string() ? reason->get<std::string>() : "-";
  if (why == "-") return "unknown";
  return "unknown:" + why;
}

std::string display_field(const nlohmann::json& row, std::string_view key) {
  const auto* value = member(row, key);
  if (value == nullptr || value->is_null()) return "-";
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  if (value->is_string()) return value->get<std::string>();
  // Numbers go through compact_json, so floats and integers beyond the signed 64-bit range keep
  // their JSON text.
  if (value->is_number() || value->is_object()) return compact_json(*value);
  if (value->is_array()) {
    std::string joined;
    for (const auto& item : *value) {
      auto text = display_array_item(item);
      // Empty texts are dropped, so an empty string element adds no stray comma.
      if (text.empty()) continue;
      if (!joined.empty()) joined += ',';
      joined += text;
    }
    return joined.empty() ? "-" : joined;
  }
  return compact_json(*value);
}

std::string display_array_item(const nlohmann::json& item) {
  if (item.is_boolean()) return item.get<bool>() ? "true" : "false";
  // Integers within the signed 64-bit range print in decimal. Floats and larger values fall
  // through to compact_json below.
  if (auto number = integer_value(item)) return std::to_string(*number);
  if (item.is_string()) return item.get<std::string>();
  if (item.is_object()) {
    // An object with a string "ip" shows just that value. Otherwise an object with an integer
    // "port" shows "port/protocol", and the protocol defaults to "TCP":
    // {"port":53,"protocol":"UDP"} gives "53/UDP", and {"port":80} gives "80/TCP".
    if (const auto* ip = member(item, "ip"); ip != nullptr && ip->is_string()) {
      return ip->get<std::string>();
    }
    if (const auto* port = member(item, "port"); port != nullptr) {
      if (auto number = integer_value(*port)) {
        const auto* protocol = member(item, "protocol");
        std::string name =
            protocol != nullptr && protocol->is_string() ? protocol->get<std::string>() : "TCP";
        return std::to_string(*number) + "/" + name;
      }
    }
  }
  return compact_json(item);
}

std::string text_cell(const nlohmann::json& row, std::string_view key) {
  return string_field_from_object(as_object(row), key);
}

std::string integer_cell(const nlohmann::json& row, std::string_view key) {
  return std::to_string(int_field_from_object(as_object(row), key));
}

// A missing size reads as 0 and prints "0 B"; a negative size prints "-".
std::string size_cell(const nlohmann::json& row, std::string_view key) {
  return format_bytes(int_field_from_object(as_object(row), key));
}

}  // namespace kestrelyn::cli::output
