#pragma once
// The tool's standard output read as one JSON value of a declared record type, with the record
// codec's rules: unlisted keys skipped, a listed key given twice refused, a record also read
// from an array of its values, nothing but white space around the value.

#include <expected>
#include <string_view>

#include "core/apple_container/error.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::apple_container {

template <class T>
std::expected<T, error::AppleContainerError> read_tool_json(std::string_view output) {
  auto read = ipc::from_text<T>(output);
  if (!read) return std::unexpected(error::AppleContainerError::parse(std::move(read).error()));
  return std::move(*read);
}

}  // namespace kestrelyn::apple_container
