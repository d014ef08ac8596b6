#pragma once
// Parameters of `system_prune`: which kinds of engine objects one prune covers. An absent flag
// counts as false, so a record without flags prunes nothing.

#include <optional>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct SystemPruneParams {
  std::optional<bool> containers;
  std::optional<bool> images;
  std::optional<bool> networks;
  std::optional<bool> volumes;
  std::optional<bool> build_cache;
  friend bool operator==(const SystemPruneParams&, const SystemPruneParams&) = default;
};

template <>
struct RecordDecl<SystemPruneParams> {
  static constexpr std::string_view name = "SystemPruneParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("containers", &SystemPruneParams::containers),
                           optional_null("images", &SystemPruneParams::images),
                           optional_null("networks", &SystemPruneParams::networks),
                           optional_null("volumes", &SystemPruneParams::volumes),
                           optional_null("buildCache", &SystemPruneParams::build_cache));
  }
};

}  // namespace kestrelyn::ipc
