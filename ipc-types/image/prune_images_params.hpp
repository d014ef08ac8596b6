#pragma once
// Parameters of `prune_images` and the engine prune filters they carry.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct PruneImagesOptions {
  // Filter name to its values, handed to the engine as they are ("dangling" -> ["false"]).
  std::optional<std::map<std::string, std::vector<std::string>>> filters;
  friend bool operator==(const PruneImagesOptions&, const PruneImagesOptions&) = default;
};

struct PruneImagesParams {
  std::optional<PruneImagesOptions> options;  // absent: no filters
  friend bool operator==(const PruneImagesParams&, const PruneImagesParams&) = default;
};

template <>
struct RecordDecl<PruneImagesOptions> {
  static constexpr std::string_view name = "PruneImagesOptions";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("filters", &PruneImagesOptions::filters));
  }
};

template <>
struct RecordDecl<PruneImagesParams> {
  static constexpr std::string_view name = "PruneImagesParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("options", &PruneImagesParams::options));
  }
};

}  // namespace kestrelyn::ipc
