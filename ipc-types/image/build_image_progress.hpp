#pragma once
// Payload of each `build_image` data frame. Every key is written, null when absent.

#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct BuildImageProgress {
  std::optional<std::string> stream;  // a piece of build output, line ends kept
  std::optional<std::string> status;
  std::optional<std::string> progress;
  std::optional<std::string> error;
  friend bool operator==(const BuildImageProgress&, const BuildImageProgress&) = default;
};

template <>
struct RecordDecl<BuildImageProgress> {
  static constexpr std::string_view name = "BuildImageProgress";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("stream", &BuildImageProgress::stream),
                           optional_null("status", &BuildImageProgress::status),
                           optional_null("progress", &BuildImageProgress::progress),
                           optional_null("error", &BuildImageProgress::error));
  }
};

}  // namespace kestrelyn::ipc
