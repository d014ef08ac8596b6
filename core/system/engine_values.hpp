#pragma once
// Members of engine answers read leniently: the engine leaves out or nulls what it does not
// know, and that counts as the empty value.

#include <cstdint>
#include <string>
#include <string_view>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::system {

std::string text_or_empty(const ipc::Json& object, std::string_view key);
std::int64_t integer_or(const ipc::Json& object, std::string_view key, std::int64_t fallback);
bool flag_or_false(const ipc::Json& object, std::string_view key);
// The number of elements of an array member; 0 when it is absent or not an array.
std::uint64_t array_size(const ipc::Json& object, std::string_view key);

}  // namespace kestrelyn::system
