#pragma once
// The archive's manifest as procedures show it. The archive file keeps its own snake_case
// manifest; the preview copies that one into these records field by field.

#include <cstdint>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// Also read from the archive's own manifest, with the same three strings.
enum class BindMountKind { Directory, File, Other };

struct VolumeBackupInfo {
  std::string name{};
  std::string status{};  // outcome text of the backup for this volume
  std::uint64_t size_bytes{};
  friend bool operator==(const VolumeBackupInfo&, const VolumeBackupInfo&) = default;
};

struct BindMountBackupInfo {
  // Binds entries of the host configuration first, then the bind entries of Mounts; this is
  // the number that backup and restore requests use to name a mount.
  std::uint32_t index{};
  std::string host_path{};
  std::string container_path{};
  bool read_only{};
  BindMountKind kind{};
  bool included{};
  std::uint64_t size_bytes{};
  std::string status{};  // "ok", or "skipped:" and a reason word
  friend bool operator==(const BindMountBackupInfo&, const BindMountBackupInfo&) = default;
};

struct BackupManifest {
  std::uint32_t version{};
  std::string kestrelyn_version{};
  std::string created_at{};
  std::string container_name{};
  std::string container_id{};
  std::string image{};
  bool paused_during_backup{};
  std::vector<VolumeBackupInfo> volumes{};
  std::vector<BindMountBackupInfo> bind_mounts{};
  friend bool operator==(const BackupManifest&, const BackupManifest&) = default;
};

template <>
struct EnumDecl<BindMountKind> {
  static constexpr std::string_view name = "BindMountKind";
  static constexpr std::string_view doc = "";
  static constexpr std::array values = {
      std::pair{BindMountKind::Directory, std::string_view{"directory"}},
      std::pair{BindMountKind::File, std::string_view{"file"}},
      std::pair{BindMountKind::Other, std::string_view{"other"}},
  };
};

template <>
struct RecordDecl<VolumeBackupInfo> {
  static constexpr std::string_view name = "VolumeBackupInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("name", &VolumeBackupInfo::name),
                           required("status", &VolumeBackupInfo::status),
                           required("sizeBytes", &VolumeBackupInfo::size_bytes));
  }
};

template <>
struct RecordDecl<BindMountBackupInfo> {
  static constexpr std::string_view name = "BindMountBackupInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("index", &BindMountBackupInfo::index),
                           required("hostPath", &BindMountBackupInfo::host_path),
                           required("containerPath", &BindMountBackupInfo::container_path),
                           required("readOnly", &BindMountBackupInfo::read_only),
                           required("kind", &BindMountBackupInfo::kind),
                           required("included", &BindMountBackupInfo::included),
                           required("sizeBytes", &BindMountBackupInfo::size_bytes),
                           required("status", &BindMountBackupInfo::status));
  }
};

template <>
struct RecordDecl<BackupManifest> {
  static constexpr std::string_view name = "BackupManifest";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("version", &BackupManifest::version),
                           required("kestrelynVersion", &BackupManifest::kestrelyn_version),
                           required("createdAt", &BackupManifest::created_at),
                           required("containerName", &BackupManifest::container_name),
                           required("containerId", &BackupManifest::container_id),
                           required("image", &BackupManifest::image),
                           required("pausedDuringBackup", &BackupManifest::paused_during_backup),
                           required("volumes", &BackupManifest::volumes),
                           required("bindMounts", &BackupManifest::bind_mounts));
  }
};

}  // namespace kestrelyn::ipc
