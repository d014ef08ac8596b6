#pragma once
// The dispatcher's view of the daemon: one handler per procedure family, plus the few accessors
// that the dispatcher and the stream routes need. The daemon's adapter object implements it;
// tests implement it with whatever part they probe.
//
// Shape of every family handler:
//
//     boost::asio::awaitable<DispatchResult> dispatch_<family>([HostContext host,]
//                                                              <Family>Dispatch request,
//                                                              async::CancellationToken token);
//
// - The request is the family's enumeration: a struct whose `value` is a std::variant with one
//   alternative per procedure, named after the procedure (`ContainerDispatch::List`, ...), each
//   carrying the parameters record as the body parser read it. The families are defined in
//   core/backend_host/requests/<family>.hpp; this header only names them.
// - `HostContext` is the resolved host, shared with the dispatcher for the length of the call.
//   The engine families always get one; `dispatch_system` and `dispatch_tunnel` may get a null
//   one (ping_host, tunnel_status, tunnel_list with allHosts); the other families take none.
// - The result is the procedure's JSON value, passed to the client unchanged, or a
//   DispatchError the handler built from its own failures (CoreError::InvalidParam as
//   bad request, every other kind as internal; coded errors with their own codes).
// - The token is cancelled when the client goes away or the daemon stops; a handler that waits
//   for long hands `token.child()` to what it starts.
//
// Every family method has a default that answers `not_implemented()`, the same error for all of
// them, so an unbuilt family is reachable and honest. An implementation overrides the families
// it serves. Handlers are coroutines that take their inputs by value; the dispatcher keeps the
// context alive (it holds a shared_ptr) until each awaitable it obtained has finished.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backend_host/dispatch_error.hpp"
#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::host_resolver {
class ResolvedHostContext;
}

namespace kestrelyn::streaming {
class FrameStream;
}

namespace kestrelyn::backend_host {

// Unary families, in the order of the procedure table.
struct ContainerDispatch;     // container procedures and fetch_logs
struct TunnelDispatch;
struct WslDispatch;
struct ImageDispatch;
struct ComposeDispatch;
struct VolumeDispatch;
struct NetworkDispatch;
struct SystemDispatch;
struct K8sDispatch;
struct HubDispatch;           // registry search
struct TrivyDispatch;         // trivy status and removal (the directory is answered here)
struct SchedulerDispatch;
struct NotificationDispatch;
struct AlertsDispatch;
struct HostDispatch;
// The fifteen streaming procedures.
struct StreamDispatch;

using HostContext = std::shared_ptr<host_resolver::ResolvedHostContext>;
using DispatchResult = std::expected<ipc::Json, DispatchError>;

class BackendExecutionContext {
 public:
  virtual ~BackendExecutionContext();

  // The application data directory (trivy_dir answers from it).
  virtual std::filesystem::path app_data_dir() const = 0;

  // Resolves a host id ("LOCALHOST" or a saved host's id) to its engine context. An unknown id
  // is UnknownHost; a failure to open the database or reach the engine is Other with its text.
  virtual boost::asio::awaitable<std::expected<HostContext, DispatchError>> resolve_host(
      std::string host_id, async::CancellationToken token) = 0;

  virtual boost::asio::awaitable<DispatchResult> dispatch_container(
      HostContext host, ContainerDispatch request, async::CancellationToken token);
  // `host` is null for Status and for List with allHosts.
  virtual boost::asio::awaitable<DispatchResult> dispatch_tunnel(
      HostContext host, TunnelDispatch request, async::CancellationToken token);
  virtual boost::asio::awaitable<DispatchResult> dispatch_wsl(WslDispatch request,
                                                              async::CancellationToken token);
  virtual boost::asio::awaitable<DispatchResult> dispatch_image(
      HostContext host, ImageDispatch request, async::CancellationToken token);
  virtual boost::asio::awaitable<DispatchResult> dispatch_compose(
      HostContext host, ComposeDispatch request, async::CancellationToken token);
  virtual boost::asio::awaitable<DispatchResult> dispatch_volume(
      HostContext host, VolumeDispatch request, async::CancellationToken token);
  virtual boost::asio::awaitable<DispatchResult> dispatch_network(
      HostContext host, NetworkDispatch request, async::CancellationToken token);
  // `host` is null for Ping, which pings the address in its parameters.
  virtual boost::asio::awaitable<DispatchResult> dispatch_system(
      HostContext host, SystemDispatch request, async::CancellationToken token);
  virtual boost::asio::awaitable<DispatchResult> dispatch_k8s(K8sDispatch request,
                                                              async::CancellationToken token);
  // Registry search: the handler converts the search client's error into its coded form.
  virtual boost::asio::awaitable<DispatchResult> dispatch_hub(HubDispatch request,
                                                              async::CancellationToken token);
  // Status gives the TrivyStatus record, Remove gives null; installer errors in coded form.
  virtual boost::asio::awaitable<DispatchResult> dispatch_trivy(TrivyDispatch request,
                                                                async::CancellationToken token);
  // SetEnabled gives null; List and ListRuns give arrays.
  virtual boost::asio::awaitable<DispatchResult> dispatch_scheduler(
      SchedulerDispatch request, async::CancellationToken token);
  virtual boost::asio::awaitable<DispatchResult> dispatch_notification(
      NotificationDispatch request, async::CancellationToken token);
  virtual boost::asio::awaitable<DispatchResult> dispatch_alerts(AlertsDispatch request,
                                                                 async::CancellationToken token);
  virtual boost::asio::awaitable<DispatchResult> dispatch_host(HostDispatch request,
                                                               async::CancellationToken token);

  // Starts the producer of one streaming procedure. The stream route has already read the
  // body, checked the confirmation and resolved the host (null for the procedures whose host
  // rule is none); what is left is the procedure's own preparation (engine capability, runtime
  // context, trivy presence and scan slot) and the start. It answers as soon as the producer
  // runs, never waiting for a frame. `token` is cancelled when the response ends or the client
  // goes away; the producer stops then. A failure here is answered as an ordinary error body.
  virtual boost::asio::awaitable<std::expected<streaming::FrameStream, DispatchError>>
  open_stream(HostContext host, StreamDispatch request, async::CancellationToken token);
};

}  // namespace kestrelyn::backend_host
