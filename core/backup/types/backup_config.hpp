#pragma once
// The configuration member (config.json) of a backup archive: the engine's inspect record of the
// container and of each user network it was attached to, each kept as the engine wrote it.
// Restores and previews read it from the member's text with the record codec's text reader,
// which refuses a repeated key and reports the line and column of a fault.

#include <map>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::backup::types {

struct BackupConfig {
  ipc::Json container;                        // required, though null counts as given
  std::map<std::string, ipc::Json> networks;  // network name to its inspect record
  friend bool operator==(const BackupConfig&, const BackupConfig&) = default;
};

}  // namespace kestrelyn::backup::types

template <>
struct kestrelyn::ipc::RecordDecl<kestrelyn::backup::types::BackupConfig> {
  using C = kestrelyn::backup::types::BackupConfig;
  static constexpr std::string_view name = "BackupConfig";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("container", &C::container),
                           required("networks", &C::networks));
  }
};
