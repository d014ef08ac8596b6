/*
 * Runs container backups and restores as detached jobs whose progress reaches the client as a
 * stream. Each entry makes a progress channel, spawns a worker that owns the sending end, and
 * returns the stream built on the receiving end. The worker runs the operation, pushes the job's
 * error onto the channel if it failed, and only then drops its activity guard. Its WorkInFlight
 * lives as long as the worker's frame, so a shutdown that waits on work_in_flight_ended waits for
 * it. Backups also hold a per-host, per-container key in the registry for the run, while restores
 * take none.
 */
#include "core/backup/stream.hpp"

#include <optional>

#include "core/async/task.hpp"
#include "core/backend_host/activity.hpp"
#include "core/backup/operation.hpp"
#include "core/backup/work_in_flight.hpp"
#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"

namespace kestrelyn::backup::stream {

namespace asio = boost::asio;
using error::CoreError;

namespace {

// The container is inspected first so that the registry key is the engine's full Id, so a name and
// an Id for the same container give the same key. An empty or absent Id falls back to the
// identifier the caller gave.
asio::awaitable<std::expected<void, CoreError>> backup_body(std::string host, helper::Engine engine,
                                                            ipc::BackupContainerParams params,
                                                            std::shared_ptr<progress::ActiveBackupRegistry> registry,
                                                            progress::ProgressSender sender,
                                                            async::CancellationToken token) {
  auto inspect = docker::Request::get({"containers", params.container_id, "json"});
  auto inspected = co_await engine->call_json(std::move(inspect), token);
  if (!inspected) co_return std::unexpected(docker::to_core_error(inspected.error()));
  std::string canonical = inspected->value("Id", "");
  if (canonical.empty()) canonical = params.container_id;
  auto guard = registry->try_acquire(std::move(host), std::move(canonical));
  // When the registry refuses the key, the backup never starts and the refusal becomes the job's
  // result.
  if (!guard) co_return std::unexpected(guard.error());
  // The key is released when this body ends, before the worker sends the failure.
  auto ran = co_await operation::run_backup_container(engine, std::move(params), std::move(sender), token);
  co_return ran;
}

// On success nothing is pushed, because the operation's own progress items already went through
// the sender. On failure the error becomes one last item on the channel.
asio::awaitable<void> finish(progress::ProgressSender sender, std::expected<void, CoreError> result) {
  if (result) co_return;
  progress::ProgressItem item = std::unexpected(std::move(result).error());
  // A closed channel means nobody is listening any more: the failure is dropped.
  auto pushed = co_await sender.channel().push(std::move(item));
  (void)pushed;
}

asio::awaitable<void> backup_worker(std::string host, helper::Engine engine, ipc::BackupContainerParams params,
                                    std::shared_ptr<progress::ActiveBackupRegistry> registry,
                                    progress::ProgressSender sender, async::CancellationToken token,
                                    std::optional<backend_host::ActivityGuard> activity,
                                    [[maybe_unused]] WorkInFlight running) {
  // The sender is copied into the body and kept here, so the failure can still be pushed after the
  // body, and with it the registry guard, has finished.
  auto result = co_await backup_body(std::move(host), engine, std::move(params), std::move(registry), sender,
                                     std::move(token));
  co_await finish(std::move(sender), std::move(result));
  // Dropping the activity only after finish keeps the daemon up until the failure has been handed
  // to the channel.
  activity.reset();
}

asio::awaitable<void> restore_worker(helper::Engine engine, ipc::RestoreContainerParams params,
                                     progress::ProgressSender sender, async::CancellationToken token,
                                     std::optional<backend_host::ActivityGuard> activity,
                                     [[maybe_unused]] WorkInFlight running) {
  auto result = co_await operation::run_restore(engine, std::move(params), sender, std::move(token));
  co_await finish(std::move(sender), std::move(result));
  activity.reset();
}

}  // namespace

Consumer backup_container_stream(asio::any_io_executor executor, std::string host, helper::Engine engine,
                                 ipc::BackupContainerParams params,
                                 std::shared_ptr<progress::ActiveBackupRegistry> registry,
                                 async::CancellationToken token, streaming::StreamConfig config) {
  // The run sees a child: the client leaving cancels it, nothing it does cancels the stream.
  auto run_token = token.child();
  auto [sender, source] = progress::make_channel(executor);
  auto activity = backend_host::stream_activity();
  // The task is spawned with a default-constructed token rather than `token`, so cancellation
  // reaches the job only through run_token. WorkInFlight is built here, before the spawn, so the
  // job is counted before anything could wait for it to end.
  async::spawn_task(executor, "backup.worker", async::CancellationToken{},
                    backup_worker(std::move(host), std::move(engine), std::move(params), std::move(registry),
                                  std::move(sender), std::move(run_token), std::move(activity), WorkInFlight{}));
  // The stream reads from the receiving end of the same channel the worker writes to, under the
  // client's token.
  return streaming::run_stream<ipc::ContainerBackupProgress>(executor, std::move(source), config, std::move(token));
}

Consumer restore_container_stream(asio::any_io_executor executor, helper::Engine engine,
                                  ipc::RestoreContainerParams params, async::CancellationToken token,
                                  streaming::StreamConfig config) {
  // This has the same shape as the backup entry but takes no registry key, so this code does not
  // keep concurrent restores apart.
  auto run_token = token.child();
  auto [sender, source] = progress::make_channel(executor);
  auto activity = backend_host::stream_activity();
  async::spawn_task(executor, "restore.worker", async::CancellationToken{},
                    restore_worker(std::move(engine), std::move(params), std::move(sender), std::move(run_token),
                                   std::move(activity), WorkInFlight{}));
  return streaming::run_stream<ipc::ContainerBackupProgress>(executor, std::move(source), config, std::move(token));
}

}  // namespace kestrelyn::backup::stream
