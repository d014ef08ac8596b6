#pragma once
// A release as the release-metadata API describes it: its tag, its notes and its assets. Read
// only, from the service's own snake_case keys; other keys of the answer are skipped.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::managed_binary {

struct ReleaseAsset {
  std::string name;
  std::string browser_download_url;
  std::optional<std::string> digest;  // normally "sha256:" and 64 hexadecimal digits

  friend bool operator==(const ReleaseAsset&, const ReleaseAsset&) = default;
};

struct ReleaseSummary {
  std::string tag_name;
  std::optional<std::string> body;
  std::vector<ReleaseAsset> assets;

  // The first asset whose name is exactly `name`.
  const ReleaseAsset* find_asset(std::string_view name) const;

  friend bool operator==(const ReleaseSummary&, const ReleaseSummary&) = default;
};

// One answer body; the codec's message on failure ("missing field `assets`", ...).
std::expected<ReleaseSummary, std::string> read_release(std::string_view text);

}  // namespace kestrelyn::managed_binary

namespace kestrelyn::ipc {

template <>
struct RecordDecl<managed_binary::ReleaseAsset> {
  static constexpr std::string_view name = "ReleaseAsset";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = managed_binary::ReleaseAsset;
    return std::make_tuple(required("name", &T::name), required("browser_download_url", &T::browser_download_url),
                           optional_null("digest", &T::digest));
  }
};

template <>
struct RecordDecl<managed_binary::ReleaseSummary> {
  static constexpr std::string_view name = "ReleaseSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = managed_binary::ReleaseSummary;
    return std::make_tuple(required("tag_name", &T::tag_name), optional_null("body", &T::body),
                           required("assets", &T::assets));
  }
};

}  // namespace kestrelyn::ipc
