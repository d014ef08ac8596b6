#pragma once
// Reading fields of Kubernetes objects as the API sends them (JSON). A member that is missing
// or null is absent; a member of the wrong JSON type is absent too, never a crash.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::k8s {

using Json = ipc::Json;
using StringMap = std::map<std::string, std::string>;

// The member at the end of `path`, or null when any step is missing, null or not an object.
const Json* member(const Json& object, std::initializer_list<std::string_view> path);
const Json* member(const Json* object, std::initializer_list<std::string_view> path);

std::optional<std::string> text_at(const Json* object, std::initializer_list<std::string_view> path);
std::string text_or(const Json* object, std::initializer_list<std::string_view> path, std::string fallback);
std::optional<std::int64_t> integer_at(const Json* object, std::initializer_list<std::string_view> path);
std::int32_t int32_or(const Json* object, std::initializer_list<std::string_view> path, std::int32_t fallback);
std::optional<bool> bool_at(const Json* object, std::initializer_list<std::string_view> path);
// The array at `path`; an empty one when it is absent.
const Json& array_at(const Json* object, std::initializer_list<std::string_view> path);
// A map of texts; entries whose value is not text are left out. Empty when absent.
StringMap string_map_at(const Json* object, std::initializer_list<std::string_view> path);
// The member names of the object at `path`, sorted by bytes; empty when absent.
std::vector<std::string> keys_at(const Json* object, std::initializer_list<std::string_view> path);

// A time of the API written in UTC with the offset "+00:00"; absent when missing or unreadable.
std::optional<std::string> time_at(const Json* object, std::initializer_list<std::string_view> path);

}  // namespace kestrelyn::k8s
