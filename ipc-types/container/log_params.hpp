#pragma once
// Parameters of the log snapshot and of the log stream. A follow has no end time, so its record
// has no `until`; one sent anyway is an unknown key and ignored. `stdout` and `stderr` are C
// library macros, hence the longer member names.

#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct FetchLogsParams {
  std::string container_id{};
  std::optional<std::string> tail{};   // a count in decimal or "all", as the engine takes it
  std::optional<std::string> since{};  // RFC 3339; checked by the log handler, not here
  std::optional<std::string> until{};
  std::optional<bool> timestamps{};
  std::optional<bool> include_stdout{};
  std::optional<bool> include_stderr{};
  friend bool operator==(const FetchLogsParams&, const FetchLogsParams&) = default;
};

struct FollowLogsParams {
  std::string container_id{};
  std::optional<std::string> tail{};
  std::optional<std::string> since{};
  std::optional<bool> timestamps{};
  std::optional<bool> include_stdout{};
  std::optional<bool> include_stderr{};
  friend bool operator==(const FollowLogsParams&, const FollowLogsParams&) = default;
};

template <>
struct RecordDecl<FetchLogsParams> {
  static constexpr std::string_view name = "FetchLogsParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("containerId", &FetchLogsParams::container_id),
                           optional_null("tail", &FetchLogsParams::tail),
                           optional_null("since", &FetchLogsParams::since),
                           optional_null("until", &FetchLogsParams::until),
                           optional_null("timestamps", &FetchLogsParams::timestamps),
                           optional_null("stdout", &FetchLogsParams::include_stdout),
                           optional_null("stderr", &FetchLogsParams::include_stderr));
  }
};

template <>
struct RecordDecl<FollowLogsParams> {
  static constexpr std::string_view name = "FollowLogsParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("containerId", &FollowLogsParams::container_id),
                           optional_null("tail", &FollowLogsParams::tail),
                           optional_null("since", &FollowLogsParams::since),
                           optional_null("timestamps", &FollowLogsParams::timestamps),
                           optional_null("stdout", &FollowLogsParams::include_stdout),
                           optional_null("stderr", &FollowLogsParams::include_stderr));
  }
};

}  // namespace kestrelyn::ipc
