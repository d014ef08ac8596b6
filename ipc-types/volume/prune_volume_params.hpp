#pragma once
// A prune body nests its filters one level deeper than a list body: {"options": {"filters": ..}}.
// A list-shaped body sent to prune therefore prunes without filters.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct PruneVolumeOptions {
  std::optional<std::map<std::string, std::vector<std::string>>> filters{};
  friend bool operator==(const PruneVolumeOptions&, const PruneVolumeOptions&) = default;
};

struct PruneVolumeParams {
  std::optional<PruneVolumeOptions> options{};
  friend bool operator==(const PruneVolumeParams&, const PruneVolumeParams&) = default;
};

template <>
struct RecordDecl<PruneVolumeOptions> {
  static constexpr std::string_view name = "PruneVolumeOptions";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("filters", &PruneVolumeOptions::filters));
  }
};

template <>
struct RecordDecl<PruneVolumeParams> {
  static constexpr std::string_view name = "PruneVolumeParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("options", &PruneVolumeParams::options));
  }
};

}  // namespace kestrelyn::ipc
