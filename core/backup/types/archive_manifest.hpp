#pragma once
// The manifest member (manifest.json) of a backup archive and the bind-mount rows that
// discovery produces. The archive's own documents use snake_case keys; the wire records that
// carry the same data (ipc-types/container/backup_manifest.hpp) use camelCase.

#include <cstdint>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/container/backup_manifest.hpp"
#include "ipc-types/container/backup_preview.hpp"

namespace kestrelyn::backup::types {

// The format this build writes; readers take this and every older one.
inline constexpr std::uint32_t kArchiveFormatVersion = 2;
inline constexpr std::string_view kWriterVersion = "6.0.0";

struct ArchiveVolumeBackupInfo {
  std::string name;
  std::string status;
  std::uint64_t size_bytes{};
  friend bool operator==(const ArchiveVolumeBackupInfo&, const ArchiveVolumeBackupInfo&) = default;
};

struct ArchiveBindMountBackupInfo {
  std::uint32_t index{};
  std::string host_path;
  std::string container_path;
  bool read_only{};
  ipc::BindMountKind kind{ipc::BindMountKind::Other};
  bool included{};
  std::uint64_t size_bytes{};
  std::string status;
  friend bool operator==(const ArchiveBindMountBackupInfo&,
                         const ArchiveBindMountBackupInfo&) = default;
};

struct ArchiveBackupManifest {
  std::uint32_t version{kArchiveFormatVersion};
  std::string kestrelyn_version;
  std::string created_at;
  std::string container_name;
  std::string container_id;
  std::string image;
  bool paused_during_backup{};
  std::vector<ArchiveVolumeBackupInfo> volumes;
  // Archives of older versions may lack the list.
  std::vector<ArchiveBindMountBackupInfo> bind_mounts;
  friend bool operator==(const ArchiveBackupManifest&, const ArchiveBackupManifest&) = default;
};

// One bind mount found in a container's configuration; `index` is its position among all.
struct DiscoveredBindMount {
  std::uint32_t index{};
  std::string host_path;
  std::string container_path;
  bool read_only{};
  friend bool operator==(const DiscoveredBindMount&, const DiscoveredBindMount&) = default;
};

// Rows in discovery order; the first `binds_count` came from HostConfig.Binds.
struct DiscoveredBindMounts {
  std::vector<DiscoveredBindMount> rows;
  std::uint32_t binds_count{};
};

struct RestoreBindMountPreview {
  std::vector<ipc::BindMountRestoreInfo> rows;
  std::uint32_t binds_count{};
};

}  // namespace kestrelyn::backup::types

template <>
struct kestrelyn::ipc::RecordDecl<kestrelyn::backup::types::ArchiveVolumeBackupInfo> {
  using C = kestrelyn::backup::types::ArchiveVolumeBackupInfo;
  static constexpr std::string_view name = "ArchiveVolumeBackupInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("name", &C::name), required("status", &C::status),
                           required("size_bytes", &C::size_bytes));
  }
};

template <>
struct kestrelyn::ipc::RecordDecl<kestrelyn::backup::types::ArchiveBindMountBackupInfo> {
  using C = kestrelyn::backup::types::ArchiveBindMountBackupInfo;
  static constexpr std::string_view name = "ArchiveBindMountBackupInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("index", &C::index), required("host_path", &C::host_path),
                           required("container_path", &C::container_path),
                           required("read_only", &C::read_only), required("kind", &C::kind),
                           required("included", &C::included),
                           required("size_bytes", &C::size_bytes), required("status", &C::status));
  }
};

template <>
struct kestrelyn::ipc::RecordDecl<kestrelyn::backup::types::ArchiveBackupManifest> {
  using C = kestrelyn::backup::types::ArchiveBackupManifest;
  static constexpr std::string_view name = "ArchiveBackupManifest";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(
        required("version", &C::version), required("kestrelyn_version", &C::kestrelyn_version),
        required("created_at", &C::created_at), required("container_name", &C::container_name),
        required("container_id", &C::container_id), required("image", &C::image),
        required("paused_during_backup", &C::paused_during_backup),
        required("volumes", &C::volumes), defaulted("bind_mounts", &C::bind_mounts));
  }
};
