/*
 * Adapts the backup operations to the host dispatch layer. Each entry point first asks the host
 * context for its Docker engine and, if there is none, returns the converted core error before
 * doing any work. The two answer functions await their operation and wrap the result with
 * backend_host::answer. The two stream openers build a consumer on the calling coroutine's
 * executor and return it inside a FrameStream.
 */
#include "core/backup/dispatch.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/backend_host/answer.hpp"
#include "core/backup/operation.hpp"
#include "core/backup/stream.hpp"
#include "core/host_resolver/resolve.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::backup {

namespace asio = boost::asio;
using backend_host::DispatchError;
using backend_host::DispatchResult;

asio::awaitable<DispatchResult> inspect_backup_targets_answer(backend_host::HostContext host,
                                                              ipc::InspectBackupTargetsParams params,
                                                              async::CancellationToken token) {
  auto engine = host->docker();
  if (!engine) co_return std::unexpected(backend_host::from_core_error(engine.error()));
  // The container id and the token are moved into the operation, which owns them from here.
  auto targets = co_await operation::inspect_backup_targets(*engine, std::move(params.container_id), std::move(token));
  co_return backend_host::answer(std::move(targets));
}

asio::awaitable<DispatchResult> preview_backup_answer(backend_host::HostContext host, ipc::PreviewBackupParams params,
                                                      async::CancellationToken token) {
  auto engine = host->docker();
  if (!engine) co_return std::unexpected(backend_host::from_core_error(engine.error()));
  auto preview = co_await operation::preview_backup(*engine, std::move(params.archive_path), std::move(token));
  co_return backend_host::answer(std::move(preview));
}

asio::awaitable<std::expected<streaming::FrameStream, DispatchError>> open_backup_stream(
    backend_host::HostContext host, ipc::BackupContainerParams params, async::CancellationToken token) {
  auto engine = host->docker();
  if (!engine) co_return std::unexpected(backend_host::from_core_error(engine.error()));
  // The stream consumer runs on the same executor as the calling coroutine.
  auto executor = co_await asio::this_coro::executor;
  // Only the backup stream gets the host id and the shared active-backup registry; the restore
  // stream takes neither.
  auto consumer = stream::backup_container_stream(executor, host->host_id, std::move(*engine), std::move(params),
                                                  progress::ActiveBackupRegistry::shared(), std::move(token));
  co_return streaming::FrameStream(std::move(consumer));
}

asio::awaitable<std::expected<streaming::FrameStream, DispatchError>> open_restore_stream(
    backend_host::HostContext host, ipc::RestoreContainerParams params, async::CancellationToken token) {
  auto engine = host->docker();
  if (!engine) co_return std::unexpected(backend_host::from_core_error(engine.error()));
  auto executor = co_await asio::this_coro::executor;
  auto consumer = stream::restore_container_stream(executor, std::move(*engine), std::move(params), std::move(token));
  co_return streaming::FrameStream(std::move(consumer));
}

}  // namespace kestrelyn::backup
