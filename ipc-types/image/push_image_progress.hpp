/*
 * Declares the record each push_image data frame holds and its RecordDecl; status, progress and
 * error are all optional strings.
 */
#pragma once
// Payload of each `push_image` data frame. Every key is written, null when absent.

#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// Unlike PullImageProgress, it has no id and no progressDetail, so a frame names no layer and
// carries no byte counts.
struct PushImageProgress {
  std::optional<std::string> status;
  std::optional<std::string> progress;
  std::optional<std::string> error;
  friend bool operator==(const PushImageProgress&, const PushImageProgress&) = default;
};

template <>
struct RecordDecl<PushImageProgress> {
  static constexpr std::string_view name = "PushImageProgress";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("status", &PushImageProgress::status),
                           optional_null("progress", &PushImageProgress::progress),
                           optional_null("error", &PushImageProgress::error));
  }
};

}  // namespace kestrelyn::ipc
