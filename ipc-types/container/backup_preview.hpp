#pragma once
// Answers of the two read-only backup procedures: what an archive would restore onto the
// target host, and what a container offers to back up.

#include <cstdint>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/container/backup_manifest.hpp"
#include "ipc-types/container/port_mapping.hpp"
#include "ipc-types/container/target_probe.hpp"

namespace kestrelyn::ipc {

struct BindMountRestoreInfo {
  std::uint32_t index{};
  std::string original_host_path{};
  std::string container_path{};
  bool read_only{};
  BindMountKind kind{};  // as it was at backup time
  bool has_data{};  // the archive holds the mount's contents
  std::uint64_t size_bytes{};
  ProbedPath target_probe{};  // originalHostPath as found on the target host
  friend bool operator==(const BindMountRestoreInfo&, const BindMountRestoreInfo&) = default;
};

// An archived network that exists on the target host with other settings.
struct NetworkWarning {
  std::string name{};
  // Of "driver", "ipam", "internal", "labels" and "options", in that order.
  std::vector<std::string> mismatched_fields{};
  friend bool operator==(const NetworkWarning&, const NetworkWarning&) = default;
};

struct BackupPreview {
  BackupManifest manifest{};
  std::vector<BindMountRestoreInfo> bind_mounts{};  // in index order
  // How many of the bind mounts came from the Binds list; they hold the first indices.
  std::uint32_t bind_mounts_binds_count{};
  std::vector<NetworkWarning> network_warnings{};
  bool container_name_conflict{};
  std::string suggested_name{};
  std::vector<std::string> volume_conflicts{};
  std::vector<PortMapping> port_bindings{};
  std::vector<std::uint16_t> port_conflicts{};  // host ports already published on the target
  friend bool operator==(const BackupPreview&, const BackupPreview&) = default;
};

struct BackupTargetsPreview {
  std::vector<VolumeBackupInfo> volumes{};
  std::vector<BindMountBackupInfo> bind_mounts{};
  friend bool operator==(const BackupTargetsPreview&, const BackupTargetsPreview&) = default;
};

template <>
struct RecordDecl<BindMountRestoreInfo> {
  static constexpr std::string_view name = "BindMountRestoreInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(
        required("index", &BindMountRestoreInfo::index),
        required("originalHostPath", &BindMountRestoreInfo::original_host_path),
        required("containerPath", &BindMountRestoreInfo::container_path),
        required("readOnly", &BindMountRestoreInfo::read_only),
        required("kind", &BindMountRestoreInfo::kind),
        required("hasData", &BindMountRestoreInfo::has_data),
        required("sizeBytes", &BindMountRestoreInfo::size_bytes),
        required("targetProbe", &BindMountRestoreInfo::target_probe));
  }
};

template <>
struct RecordDecl<NetworkWarning> {
  static constexpr std::string_view name = "NetworkWarning";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("name", &NetworkWarning::name),
                           required("mismatchedFields", &NetworkWarning::mismatched_fields));
  }
};

template <>
struct RecordDecl<BackupPreview> {
  static constexpr std::string_view name = "BackupPreview";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(
        required("manifest", &BackupPreview::manifest),
        required("bindMounts", &BackupPreview::bind_mounts),
        required("bindMountsBindsCount", &BackupPreview::bind_mounts_binds_count),
        required("networkWarnings", &BackupPreview::network_warnings),
        required("containerNameConflict", &BackupPreview::container_name_conflict),
        required("suggestedName", &BackupPreview::suggested_name),
        required("volumeConflicts", &BackupPreview::volume_conflicts),
        required("portBindings", &BackupPreview::port_bindings),
        required("portConflicts", &BackupPreview::port_conflicts));
  }
};

template <>
struct RecordDecl<BackupTargetsPreview> {
  static constexpr std::string_view name = "BackupTargetsPreview";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("volumes", &BackupTargetsPreview::volumes),
                           required("bindMounts", &BackupTargetsPreview::bind_mounts));
  }
};

}  // namespace kestrelyn::ipc
