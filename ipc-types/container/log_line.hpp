#pragma once

#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// One chunk of a container's log. `timestamp` is always written, as null when there is no
// readable time prefix, so the key set of every line is the same.
struct LogLine {
  std::string stream{};                    // "stdout" or "stderr"
  std::optional<std::string> timestamp{};  // RFC 3339, as the engine stamped it
  std::string line{};                      // without the time prefix and trailing newlines
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

template <>
struct RecordDecl<LogLine> {
  static constexpr std::string_view name = "LogLine";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("stream", &LogLine::stream),
                           optional_null("timestamp", &LogLine::timestamp),
                           required("line", &LogLine::line));
  }
};

}  // namespace kestrelyn::ipc
