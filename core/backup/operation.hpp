#pragma once
// The backup family's operations: the targets of a backup, the preview of a restore, and the
// backup and restore runs that the streams carry.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backup/bind_mount.hpp"
#include "core/backup/helper.hpp"
#include "core/backup/progress.hpp"
#include "core/backup/types/archive_manifest.hpp"
#include "core/backup/types/backup_config.hpp"
#include "core/error/core_error.hpp"
#include "ipc-types/container/backup_params.hpp"
#include "ipc-types/container/backup_preview.hpp"
#include "ipc-types/container/restore_params.hpp"

namespace kestrelyn::backup::operation {

using helper::Engine;

// Each bind mount of the inspect record probed in turn and classified by the default rules.
boost::asio::awaitable<std::vector<ipc::BindMountBackupInfo>> discover_bind_mount_backup_rows(
    Engine engine, ipc::Json inspect, bind_mount::VolumeNames volume_names);

// Names of the record's top-level Mounts of type volume, in order, without repeats.
std::vector<std::string> container_volume_names(const ipc::Json& inspect);

boost::asio::awaitable<std::expected<ipc::BackupTargetsPreview, error::CoreError>> inspect_backup_targets(
    Engine engine, std::string container_id, async::CancellationToken token);

boost::asio::awaitable<std::expected<ipc::BackupPreview, error::CoreError>> preview_backup(
    Engine engine, std::string archive_path, async::CancellationToken token);

boost::asio::awaitable<ipc::BackupPreview> build_backup_preview_response(
    Engine engine, types::ArchiveBackupManifest manifest, types::BackupConfig config,
    types::RestoreBindMountPreview rows, async::CancellationToken token);

// A repository path component the engine accepts, whatever the container's name.
std::string commit_repository_name(std::string_view container_name);

// The run of one backup: work directory, inner steps, clean-up. On success the archive is at
// the output path and "backupCompleted" was sent.
boost::asio::awaitable<std::expected<void, error::CoreError>> run_backup_container(
    Engine engine, ipc::BackupContainerParams params, progress::ProgressSender sender,
    async::CancellationToken token);

// The restore body: checks, temporary folder, the run, and the rollback of a cancelled run.
boost::asio::awaitable<std::expected<void, error::CoreError>> run_restore(
    Engine engine, ipc::RestoreContainerParams params, progress::ProgressSender sender,
    async::CancellationToken token);

// Repo and tag of an image reference by the reference grammar: the tag is after a ":" that
// follows the last "/", "latest" when there is none; a digest reference keeps its digest.
std::pair<std::string, std::string> split_image_reference(std::string_view reference);

// The system's temporary directory: $TMPDIR, else /tmp.
std::string temporary_root();

}  // namespace kestrelyn::backup::operation
