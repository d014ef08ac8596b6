/*
 * Walks parsed JSON along key paths and turns the leaf into an optional C++ value. Every reader
 * goes through member, so a missing, null or wrongly typed step anywhere on the path gives the
 * caller's empty answer rather than an exception. array_at returns a reference to a shared static
 * empty array, so callers can loop over its result without a null check.
 */
#include "core/k8s/object.hpp"

#include <algorithm>
#include <chrono>

#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::k8s {

namespace {
const Json& empty_array() {
  // A function-local static, so the reference returned stays valid after the call, and its
  // initialisation happens only once even across threads.
  static const Json empty = Json::array();
  return empty;
}
}  // namespace

// An empty path returns `object` itself, even when it is null or not an object. Each step needs an
// object: for the path {"a", "b"}, the input {"a": 5} and the input {"a": null} both give nullptr.
const Json* member(const Json* object, std::initializer_list<std::string_view> path) {
  const Json* at = object;
  for (auto key : path) {
    if (at == nullptr || !at->is_object()) return nullptr;
    auto found = at->find(key);
    if (found == at->end() || found->is_null()) return nullptr;
    at = &*found;
  }
  return at;
}

const Json* member(const Json& object, std::initializer_list<std::string_view> path) {
  return member(&object, path);
}

std::optional<std::string> text_at(const Json* object, std::initializer_list<std::string_view> path) {
  const Json* value = member(object, path);
  // Numbers and booleans are not turned into text: {"x": "5"} reads as "5", but {"x": 5} reads as
  // absent.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string text_or(const Json* object, std::initializer_list<std::string_view> path, std::string fallback) {
  auto value = text_at(object, path);
  // The fallback is used only when text_at finds no text. An empty string found at the path is
  // returned as it stands.
  return value ? std::move(*value) : std::move(fallback);
}

std::optional<std::int64_t> integer_at(const Json* object, std::initializer_list<std::string_view> path) {
  const Json* value = member(object, path);
  if (value == nullptr) return std::nullopt;
  // Only whole numbers are read, so 3.0 stored as a floating-point value is absent.
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    // An unsigned value above INT64_MAX is reported as absent, since it cannot be held in the
    // signed result.
    if (unsigned_value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(unsigned_value);
  }
  return std::nullopt;
}

std::int32_t int32_or(const Json* object, std::initializer_list<std::string_view> path, std::int32_t fallback) {
  auto value = integer_at(object, path);
  return value ? static_cast<std::int32_t>(*value) : fallback;
}

std::optional<bool> bool_at(const Json* object, std::initializer_list<std::string_view> path) {
  const Json* value = member(object, path);
  // Only JSON true and false count; the text "true" reads as absent.
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

const Json& array_at(const Json* object, std::initializer_list<std::string_view> path) {
  const Json* value = member(object, path);
  if (value == nullptr || !value->is_array()) return empty_array();
  return *value;
}

StringMap string_map_at(const Json* object, std::initializer_list<std::string_view> path) {
  StringMap out;
  const Json* value = member(object, path);
  if (value == nullptr || !value->is_object()) return out;
  for (const auto& [key, item] : value->items()) {
    // Entries whose value is not text are skipped, so {"a": "x", "b": 1} gives the single entry a
    // = x.
    if (item.is_string()) out.emplace(key, item.get<std::string>());
  }
  return out;
}

std::vector<std::string> keys_at(const Json* object, std::initializer_list<std::string_view> path) {
  std::vector<std::string> out;
  const Json* value = member(object, path);
  if (value == nullptr || !value->is_object()) return out;
  for (const auto& [key, item] : value->items()) out.push_back(key);
  // The member names are sorted with std::sort on std::string, which is byte order.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> time_at(const Json* object, std::initializer_list<std::string_view> path) {
  auto text = text_at(object, path);
  if (!text) return std::nullopt;
  // Lenient reading accepts more input layouts than the strict reading used for log parameters.
  // Text that cannot be read gives absent.
  auto read = ipc::read_rfc3339(*text, ipc::Rfc3339Reading::Lenient);
  if (!read) return std::nullopt;
  // Rebuilds the instant from whole seconds plus the nanosecond part, so the fraction is kept when
  // the time is written out again with the "+00:00" offset.
  const ipc::UtcTime instant = std::chrono::sys_seconds(std::chrono::seconds(read->unix_seconds)) +
                               std::chrono::nanoseconds(read->nanoseconds);
  return ipc::format_utc_time(instant, ipc::UtcZone::Offset);
}

}  // namespace kestrelyn::k8s
