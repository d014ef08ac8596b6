#pragma once
// Parameters of a backup run and of the two read-only backup procedures. Path rules (absolute
// paths, an existing output file) belong to the runs and handlers: a relative path reads here.

#include <cstdint>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// No field has a default: a body that leaves out `pause` is refused rather than guessed.
struct BackupContainerParams {
  std::string container_id{};
  std::string output_path{};
  bool pause{};
  // Indices as inspect_backup_targets reports them; empty archives no bind mount.
  std::vector<std::uint32_t> include_bind_mount_indices{};
  bool overwrite_output{};
  friend bool operator==(const BackupContainerParams&, const BackupContainerParams&) = default;
};

struct PreviewBackupParams {
  std::string archive_path{};
  friend bool operator==(const PreviewBackupParams&, const PreviewBackupParams&) = default;
};

struct InspectBackupTargetsParams {
  std::string container_id{};
  friend bool operator==(const InspectBackupTargetsParams&,
                         const InspectBackupTargetsParams&) = default;
};

template <>
struct RecordDecl<BackupContainerParams> {
  static constexpr std::string_view name = "BackupContainerParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(
        required("containerId", &BackupContainerParams::container_id),
        required("outputPath", &BackupContainerParams::output_path),
        required("pause", &BackupContainerParams::pause),
        required("includeBindMountIndices", &BackupContainerParams::include_bind_mount_indices),
        required("overwriteOutput", &BackupContainerParams::overwrite_output));
  }
};

template <>
struct RecordDecl<PreviewBackupParams> {
  static constexpr std::string_view name = "PreviewBackupParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("archivePath", &PreviewBackupParams::archive_path));
  }
};

template <>
struct RecordDecl<InspectBackupTargetsParams> {
  static constexpr std::string_view name = "InspectBackupTargetsParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("containerId", &InspectBackupTargetsParams::container_id));
  }
};

}  // namespace kestrelyn::ipc
