/*
 * Parameters of a restore run: the archive to read, an optional name for the new container, how to
 * settle volume name clashes, optional port bindings and a list of bind mount remaps. The strategy
 * travels as one of three lowercase strings, and port bindings reuse the PortMapping record and
 * its defaults.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/container/port_mapping.hpp"

namespace kestrelyn::ipc {

// What a restore does with an archived volume whose name already exists on the target host.
enum class VolumeConflictStrategy { Overwrite, Skip, Rename };

struct BindMountRemap {
  std::uint32_t index{};  // the archived mount, as numbered in the archive's manifest
  std::string new_host_path{};
  bool restore_data{};  // write the archived contents into new_host_path
  friend bool operator==(const BindMountRemap&, const BindMountRemap&) = default;
};

struct RestoreContainerParams {
  std::string archive_path{};
  std::optional<std::string> container_name{};  // absent: the restore run picks a free name
  // Required on the wire, so a request must state a strategy; Overwrite, the first enumerator, is
  // only what a default-constructed record holds.
  VolumeConflictStrategy volume_strategy{};
  // An empty optional, from an absent or null key, stays distinct from an engaged empty vector, so
  // sending [] is not the same as leaving bindings out.
  std::optional<std::vector<PortMapping>> port_bindings{};
  // Unlike port bindings this key is required, so a restore with no remaps still sends
  // "bindMountRemaps": [].
  std::vector<BindMountRemap> bind_mount_remaps{};
  friend bool operator==(const RestoreContainerParams&, const RestoreContainerParams&) = default;
};

template <>
struct EnumDecl<VolumeConflictStrategy> {
  static constexpr std::string_view name = "VolumeConflictStrategy";
  static constexpr std::string_view doc = "";
  static constexpr std::array values = {
      std::pair{VolumeConflictStrategy::Overwrite, std::string_view{"overwrite"}},
      std::pair{VolumeConflictStrategy::Skip, std::string_view{"skip"}},
      std::pair{VolumeConflictStrategy::Rename, std::string_view{"rename"}},
  };
};

template <>
struct RecordDecl<BindMountRemap> {
  static constexpr std::string_view name = "BindMountRemap";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("index", &BindMountRemap::index),
                           required("newHostPath", &BindMountRemap::new_host_path),
                           required("restoreData", &BindMountRemap::restore_data));
  }
};

template <>
struct RecordDecl<RestoreContainerParams> {
  static constexpr std::string_view name = "RestoreContainerParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(
        required("archivePath", &RestoreContainerParams::archive_path),
        optional_null("containerName", &RestoreContainerParams::container_name),
        required("volumeStrategy", &RestoreContainerParams::volume_strategy),
        optional_null("portBindings", &RestoreContainerParams::port_bindings),
        required("bindMountRemaps", &RestoreContainerParams::bind_mount_remaps));
  }
};

}  // namespace kestrelyn::ipc
