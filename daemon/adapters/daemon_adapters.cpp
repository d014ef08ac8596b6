/*
 * Connects the daemon's adapters to host resolution and the database. resolve_host first loads a
 * host's target, the local one on the calling thread and a saved one on the blocking pool. It then
 * resolves that target against the shared execution state and turns each failure into a
 * DispatchError. resolve_runtime_context detects the runtime of a host that has already been
 * resolved, and open_db_at opens a connection with a busy timeout and foreign keys enabled.
 */
#include "daemon/adapters/daemon_adapters.hpp"

#include <SQLiteCpp/Exception.h>

#include "core/async/blocking.hpp"
#include "core/db/connection.hpp"
#include "core/host_resolver/runtime_context.hpp"
#include "core/host_resolver/target.hpp"

namespace kestrelyn::adapters {

namespace {

using backend_host::DispatchError;
using host_resolver::HostResolveError;
using host_resolver::HostResolveErrorKind;
using host_resolver::HostResolutionTarget;

// The local host's target costs a look at two files and is read on the calling thread; a saved
// host's needs SQL, which may wait on a busy database.
boost::asio::awaitable<TargetOutcome> load_target(std::shared_ptr<DaemonAdapters> adapters, std::string host_id) {
  if (host_id == host_resolver::kLocalHostId) co_return adapters->host_targets().local();
  // Named before the await: our compiler destroys a capturing temporary in that statement twice.
  auto load = [adapters, id = std::move(host_id)] { return adapters->host_targets().saved(id); };
  // The lambda holds its own copy of the adapters pointer, so the object outlives the blocking
  // call even if the coroutine is dropped.
  auto loaded = co_await async::run_blocking(std::move(load));
  co_return loaded;
}

boost::asio::awaitable<std::expected<backend_host::HostContext, DispatchError>> resolve(
    std::shared_ptr<DaemonAdapters> adapters, std::string host_id, async::CancellationToken token) {
  // A load failure is passed on unchanged; a resolution failure goes through
  // map_host_resolve_error.
  auto loaded = co_await load_target(adapters, std::move(host_id));
  if (!loaded) co_return std::unexpected(std::move(loaded).error());
  auto resolved = co_await host_resolver::resolve_host_context_for_target(adapters->execution_state(),
                                                                          std::move(*loaded), std::move(token));
  if (!resolved) co_return std::unexpected(map_host_resolve_error(resolved.error()));
  // The resolved context is moved onto the heap, and the HostContext built from this pointer
  // shares it.
  co_return std::make_shared<host_resolver::ResolvedHostContext>(std::move(*resolved));
}

boost::asio::awaitable<std::expected<runtime::RuntimeContext, DispatchError>> runtime_context(
    backend_host::HostContext host, async::CancellationToken token) {
  auto detected = co_await host_resolver::detect_runtime_context(std::move(host), std::move(token));
  if (!detected) co_return std::unexpected(backend_host::from_core_error(detected.error()));
  co_return *detected;
}

}  // namespace

// When no state is passed, each adapters object gets a new execution state of its own.
std::shared_ptr<DaemonAdapters> DaemonAdapters::create(std::filesystem::path app_data_dir, db::DaemonDbHandle db,
                                                       std::shared_ptr<DaemonExecutionState> state) {
  // The forwards' sockets sit in the owner-only data directory, out of other users' reach.
  if (!state) state = std::make_shared<DaemonExecutionState>(RemoteForwardOptions{app_data_dir / "ssh-forwards", {}});
  // The object must be owned by a shared_ptr because resolve_host calls shared_from_this.
  return std::shared_ptr<DaemonAdapters>(new DaemonAdapters(std::move(app_data_dir), std::move(db), std::move(state)));
}

boost::asio::awaitable<std::expected<backend_host::HostContext, DispatchError>> DaemonAdapters::resolve_host(
    std::string host_id, async::CancellationToken token) {
  // shared_from_this keeps the adapters alive for the whole run of the coroutine, even after the
  // caller drops its pointer.
  return resolve(shared_from_this(), std::move(host_id), std::move(token));
}

boost::asio::awaitable<std::expected<host_resolver::ResolvedHostContext, HostResolveError>>
DaemonAdapters::resolve_host_context_for_target(HostResolutionTarget target, async::CancellationToken token) {
  // Unlike resolve_host, this returns the HostResolveError as it is, without mapping.
  return host_resolver::resolve_host_context_for_target(state_, std::move(target), std::move(token));
}

boost::asio::awaitable<std::expected<runtime::RuntimeContext, DispatchError>> DaemonAdapters::resolve_runtime_context(
    backend_host::HostContext host, async::CancellationToken token) {
  return runtime_context(std::move(host), std::move(token));
}

std::expected<SQLite::Database, std::string> open_db_at(const std::filesystem::path& path) {
  auto opened = db::open_connection(path);
  if (!opened) return std::unexpected(opened.error().text);
  try {
    opened->setBusyTimeout(5000);
    opened->exec("PRAGMA foreign_keys = 1");
  } catch (const SQLite::Exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return std::move(*opened);
}

DispatchError map_host_resolve_error(const HostResolveError& error) {
  // A Db error without a database failure is reported as an unknown host; every other error, a
  // failing database included, becomes Other with its description.
  if (error.kind == HostResolveErrorKind::Db && !error.database_failure) return DispatchError::unknown_host();
  return DispatchError::other(host_resolver::describe(error));
}

}  // namespace kestrelyn::adapters
