#pragma once
// The backup family's procedures as the container handler and the stream route call them.

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backend_host/dispatch_error.hpp"
#include "core/backend_host/execution_context.hpp"
#include "core/streaming/frame_stream.hpp"
#include "ipc-types/container/backup_params.hpp"
#include "ipc-types/container/restore_params.hpp"

namespace kestrelyn::backup {

boost::asio::awaitable<backend_host::DispatchResult> inspect_backup_targets_answer(
    backend_host::HostContext host, ipc::InspectBackupTargetsParams params, async::CancellationToken token);

boost::asio::awaitable<backend_host::DispatchResult> preview_backup_answer(
    backend_host::HostContext host, ipc::PreviewBackupParams params, async::CancellationToken token);

// Refused on a host without a Docker Engine API before any stream exists.
boost::asio::awaitable<std::expected<streaming::FrameStream, backend_host::DispatchError>> open_backup_stream(
    backend_host::HostContext host, ipc::BackupContainerParams params, async::CancellationToken token);

boost::asio::awaitable<std::expected<streaming::FrameStream, backend_host::DispatchError>> open_restore_stream(
    backend_host::HostContext host, ipc::RestoreContainerParams params, async::CancellationToken token);

}  // namespace kestrelyn::backup
