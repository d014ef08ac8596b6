#pragma once
// Reading backup archives: the two JSON members and the set of member names, the references an
// image export makes resolvable, and the extraction a restore works from. All blocking.

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "core/backup/types/archive_manifest.hpp"
#include "core/backup/types/backup_config.hpp"
#include "core/error/core_error.hpp"
#include "ipc-types/container/backup_manifest.hpp"

namespace kestrelyn::backup::archive {

struct ReadBackupArchive {
  types::ArchiveBackupManifest manifest;
  types::BackupConfig config;
  std::set<std::string> entries;  // every member name as stored, folders included
};

// "{field} must be an absolute path" for anything not starting with "/".
std::expected<void, error::CoreError> validate_absolute_path(std::string_view path,
                                                             std::string_view field);

// "backup format version {} is not supported" above the version this build writes.
std::expected<void, error::CoreError> check_format_version(std::uint32_t version);

std::expected<types::ArchiveBackupManifest, std::string> parse_manifest(std::string_view text);

std::expected<ReadBackupArchive, error::CoreError> read_backup_archive(const std::string& path);

ipc::BackupManifest archive_manifest_to_ipc(types::ArchiveBackupManifest manifest);

// The repository tags and "sha256:" image ids that loading the image export at `path` makes
// resolvable, from its own manifest.json.
std::expected<std::set<std::string>, error::CoreError> read_image_import_refs(
    const std::filesystem::path& path);

// Unpacks the whole archive under `folder` with owner-only modes. Only regular files and
// folders with relative names and no ".." are taken; anything else fails naming the member,
// so an archive from elsewhere cannot place or read files outside the folder.
std::expected<void, error::CoreError> extract_backup_archive(const std::string& archive_path,
                                                             const std::filesystem::path& folder);

}  // namespace kestrelyn::backup::archive
