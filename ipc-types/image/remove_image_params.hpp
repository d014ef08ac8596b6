#pragma once
// Parameters of `remove_image` and the engine removal options they carry. The options sit
// inside "options" only: a top-level "force" is an unknown key and is skipped.

#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct RemoveImageOptions {
  std::optional<bool> force;
  std::optional<bool> noprune;
  friend bool operator==(const RemoveImageOptions&, const RemoveImageOptions&) = default;
};

struct RemoveImageParams {
  std::string image;
  std::optional<RemoveImageOptions> options;  // absent: neither option is set
  friend bool operator==(const RemoveImageParams&, const RemoveImageParams&) = default;
};

template <>
struct RecordDecl<RemoveImageOptions> {
  static constexpr std::string_view name = "RemoveImageOptions";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("force", &RemoveImageOptions::force),
                           optional_null("noprune", &RemoveImageOptions::noprune));
  }
};

template <>
struct RecordDecl<RemoveImageParams> {
  static constexpr std::string_view name = "RemoveImageParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("image", &RemoveImageParams::image),
                           optional_null("options", &RemoveImageParams::options));
  }
};

}  // namespace kestrelyn::ipc
