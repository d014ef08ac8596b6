/*
 * Lenient readers for members of engine JSON. Each looks the key up through member, which yields
 * null for a non-object or a missing key. When the member is absent or of another type, the reader
 * returns the empty value or the caller's fallback.
 */
#include "core/system/engine_values.hpp"

namespace kestrelyn::system {

namespace {

const ipc::Json* member(const ipc::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::string text_or_empty(const ipc::Json& object, std::string_view key) {
  const auto* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::int64_t integer_or(const ipc::Json& object, std::string_view key, std::int64_t fallback) {
  const auto* value = member(object, key);
  if (!value) return fallback;
  // No conversion is tried. A float such as 1.5 or a string such as "42" both give the fallback.
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return fallback;
}

bool flag_or_false(const ipc::Json& object, std::string_view key) {
  const auto* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

std::uint64_t array_size(const ipc::Json& object, std::string_view key) {
  const auto* value = member(object, key);
  return value && value->is_array() ? value->size() : 0;
}

}  // namespace kestrelyn::system
