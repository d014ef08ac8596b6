/*
 * Registers each answer's fields with the codec through a RecordDecl that maps snake_case members
 * to camelCase keys. The two flags, installed and hasUpdate, are required. Both versions and the
 * install path are optional_null fields backed by std::optional.
 */
#pragma once
// Answers of `trivy_status` and `trivy_dir`.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// The installed and has_update flags start false through their empty braces, and the three
// optional strings start empty.
struct TrivyStatus {
  bool installed{};
  std::optional<std::string> current_version;
  std::optional<std::string> latest_version;
  bool has_update{};
  std::optional<std::string> install_path;

  friend bool operator==(const TrivyStatus&, const TrivyStatus&) = default;
};

// The path member is this report's only field and is registered as required.
struct TrivyDirReport {
  std::string path;

  friend bool operator==(const TrivyDirReport&, const TrivyDirReport&) = default;
};

template <>
struct RecordDecl<TrivyStatus> {
  static constexpr std::string_view name = "TrivyStatus";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = TrivyStatus;
    return std::make_tuple(required("installed", &T::installed),
                           optional_null("currentVersion", &T::current_version),
                           optional_null("latestVersion", &T::latest_version),
                           required("hasUpdate", &T::has_update),
                           optional_null("installPath", &T::install_path));
  }
};

template <>
struct RecordDecl<TrivyDirReport> {
  static constexpr std::string_view name = "TrivyDirReport";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::make_tuple(required("path", &TrivyDirReport::path)); }
};

}  // namespace kestrelyn::ipc
