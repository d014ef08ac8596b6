#pragma once
// Payload of each `pull_image` data frame: the engine's pull message, field for field. Every
// key is written, null when the engine left it out.

#include <cstdint>
#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct PullProgressDetail {
  std::optional<std::int64_t> current;  // bytes done
  std::optional<std::int64_t> total;    // bytes in all
  friend bool operator==(const PullProgressDetail&, const PullProgressDetail&) = default;
};

struct PullImageProgress {
  std::optional<std::string> status;
  std::optional<std::string> progress;  // the engine's progress bar text
  std::optional<PullProgressDetail> progress_detail;
  std::optional<std::string> id;  // the layer or image the message is about
  std::optional<std::string> error;
  friend bool operator==(const PullImageProgress&, const PullImageProgress&) = default;
};

template <>
struct RecordDecl<PullProgressDetail> {
  static constexpr std::string_view name = "PullProgressDetail";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("current", &PullProgressDetail::current),
                           optional_null("total", &PullProgressDetail::total));
  }
};

template <>
struct RecordDecl<PullImageProgress> {
  static constexpr std::string_view name = "PullImageProgress";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("status", &PullImageProgress::status),
                           optional_null("progress", &PullImageProgress::progress),
                           optional_null("progressDetail", &PullImageProgress::progress_detail),
                           optional_null("id", &PullImageProgress::id),
                           optional_null("error", &PullImageProgress::error));
  }
};

}  // namespace kestrelyn::ipc
