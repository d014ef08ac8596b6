#pragma once
// Which host directories a container bind-mounts, which of them a backup takes by default, and
// how a restored container's bind mounts are pointed at the paths the user chose. Pure logic
// over the engine's JSON; probing the host is the helpers' business.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/types/archive_manifest.hpp"
#include "core/error/core_error.hpp"
#include "ipc-types/codec/declare.hpp"
#include "ipc-types/container/restore_params.hpp"

namespace kestrelyn::backup::bind_mount {

struct ParsedBindSpec {
  std::string host_path;
  std::string container_path;
  bool read_only{};
  friend bool operator==(const ParsedBindSpec&, const ParsedBindSpec&) = default;
};

using VolumeNames = std::set<std::string, std::less<>>;

// host:container[:options...]; nothing with fewer than two pieces.
std::optional<ParsedBindSpec> parse_bind_spec(std::string_view spec);

// Binds entries first, then the bind records of Mounts; only absolute sources that are not
// named volumes count. Never fails: malformed parts give fewer rows.
types::DiscoveredBindMounts discover_bind_mount_rows_with_split(const ipc::Json& inspect,
                                                                const VolumeNames& volume_names);

// "file-mount", "non-regular", "docker-socket", "system-path" or "system-config", in that order.
std::optional<std::string_view> is_excluded_by_default(std::string_view host_path,
                                                       ipc::BindMountKind kind);

// Decides each row's `included` and `status` from its kind and the user's selection.
void finalize_bind_mount_backup_rows(std::vector<types::ArchiveBindMountBackupInfo>& rows,
                                     const std::set<std::uint32_t>& include_indices);

types::ArchiveBindMountBackupInfo archive_bind_mount_from_ipc(const ipc::BindMountBackupInfo& row);

types::RestoreBindMountPreview build_restore_bind_mount_rows(
    const ipc::Json& config, const types::ArchiveBackupManifest& manifest,
    const std::set<std::string>& archive_entries);

// Points each archived host-path bind at its remap's new path and drops those without one.
// `host_config` is the archived HostConfig object.
std::expected<ipc::Json, error::CoreError> rewrite_bind_mount_sources(
    ipc::Json host_config, const types::RestoreBindMountPreview& preview,
    const std::map<std::uint32_t, ipc::BindMountRemap>& remaps, const VolumeNames& volume_names);

std::expected<void, error::CoreError> validate_bind_mount_target(std::string_view path);

}  // namespace kestrelyn::backup::bind_mount
