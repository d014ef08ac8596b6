/*
 * Runs a saved-host procedure (list, create, update or delete) as one job on the database worker
 * and turns its result or host_crud error into a dispatch result. After an update or delete that
 * succeeded, it drops that host's cached engine clients and SSH forward. dispatch_host passes the
 * coroutine a shared reference to the adapters, which keeps them alive across its await.
 */
#include <variant>

#include "core/backend_host/requests/host.hpp"
#include "core/host_crud/host_crud.hpp"
#include "daemon/adapters/daemon_adapters.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::adapters {

namespace {

using backend_host::DispatchError;
using backend_host::DispatchResult;
using backend_host::HostDispatch;
using host_crud::HostCrudError;
using host_crud::HostCrudErrorKind;

// Invalid input becomes 400 and a missing host becomes 404 with describe's text. Database and
// resolve failures have no code of their own and become Other with the raw text. The return after
// the switch covers a kind outside the listed enumerators.
DispatchError from_crud(const HostCrudError& error) {
  switch (error.kind) {
    case HostCrudErrorKind::InvalidInput: return DispatchError::coded("host_invalid_input", 400, error.text);
    case HostCrudErrorKind::NotFound: return DispatchError::coded("host_not_found", 404, host_crud::describe(error));
    case HostCrudErrorKind::Db:
    case HostCrudErrorKind::Resolve: return DispatchError::other(error.text);
  }
  return DispatchError::other(error.text);
}

// Chooses the JSON shape from T at compile time: void gives null, a list of host summaries gives
// an array of their trees, and any other value gives its single tree. A failure goes through
// from_crud first.
template <class T>
DispatchResult to_result(std::expected<T, HostCrudError> outcome) {
  if (!outcome) return std::unexpected(from_crud(outcome.error()));
  if constexpr (std::is_same_v<T, void>) {
    return ipc::Json(nullptr);
  } else if constexpr (std::is_same_v<T, std::vector<ipc::HostSummary>>) {
    ipc::Json list = ipc::Json::array();
    for (const auto& summary : *outcome) list.push_back(ipc::to_tree(summary));
    return list;
  } else {
    return ipc::to_tree(*outcome);
  }
}

// Runs on the database thread.
DispatchResult run_host_procedure(SQLite::Database& connection, const HostDispatch& request) {
  // One credential store over the same connection serves whichever procedure the request holds.
  host_resolver::SqliteCredentialStore store(connection);
  return std::visit(
      [&](const auto& procedure) -> DispatchResult {
        using Procedure = std::decay_t<decltype(procedure)>;
        if constexpr (std::is_same_v<Procedure, HostDispatch::List>) {
          return to_result(host_crud::list_hosts(connection));
        } else if constexpr (std::is_same_v<Procedure, HostDispatch::Create>) {
          return to_result(host_crud::create_host(connection, store, procedure.params));
        } else if constexpr (std::is_same_v<Procedure, HostDispatch::Update>) {
          return to_result(host_crud::update_host(connection, store, procedure.params));
        } else {
          return to_result(host_crud::delete_host(connection, store, procedure.params.host_id));
        }
      },
      request.value);
}

// The host whose cached clients must go once the procedure succeeded.
std::optional<std::string> changed_host(const HostDispatch& request) {
  if (const auto* update = std::get_if<HostDispatch::Update>(&request.value)) return update->params.id;
  if (const auto* removal = std::get_if<HostDispatch::Delete>(&request.value)) return removal->params.host_id;
  return std::nullopt;
}

boost::asio::awaitable<DispatchResult> dispatch(std::shared_ptr<DaemonAdapters> adapters, HostDispatch request) {
  // Taken before the request is moved into the closure, because the closure owns the request while
  // the database thread runs it.
  auto changed = changed_host(request);
  auto procedure = [request = std::move(request)](SQLite::Database& connection) {
    return run_host_procedure(connection, request);
  };
  // The outer expected reports a failure of the database worker itself; the inner one is the
  // procedure's own DispatchResult.
  auto outcome = co_await adapters->db_handle().call(std::move(procedure));
  if (!outcome) co_return std::unexpected(DispatchError::other("host db worker: " + db::describe(outcome.error())));
  // Clears only when both layers succeeded, so a failed update or delete leaves the caches as they
  // were. List and Create carry no host id and clear nothing.
  if (*outcome && changed) adapters->execution_state()->clear_host_clients(*changed);
  co_return std::move(*outcome);
}

}  // namespace

boost::asio::awaitable<DispatchResult> DaemonAdapters::dispatch_host(HostDispatch request, async::CancellationToken) {
  // shared_from_this keeps the adapters alive until the coroutine finishes; the cancellation token
  // is ignored.
  return dispatch(shared_from_this(), std::move(request));
}

}  // namespace kestrelyn::adapters
