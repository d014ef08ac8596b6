/*
 * Gives BackendExecutionContext a body for every family method and for open_stream. Each one
 * ignores its host, request and token and answers with the coded not_implemented error, whose
 * status is 501. None of these methods is itself a coroutine: each returns an awaitable made by a
 * helper coroutine, so the error value is produced only when the caller awaits it, as
 * dispatch_call does.
 */
#include "core/backend_host/execution_context.hpp"

#include "core/backend_host/requests/alerts.hpp"
#include "core/backend_host/requests/compose.hpp"
#include "core/backend_host/requests/container.hpp"
#include "core/backend_host/requests/host.hpp"
#include "core/backend_host/requests/hub.hpp"
#include "core/backend_host/requests/image.hpp"
#include "core/backend_host/requests/k8s.hpp"
#include "core/backend_host/requests/network.hpp"
#include "core/backend_host/requests/notification.hpp"
#include "core/backend_host/requests/scheduler.hpp"
#include "core/backend_host/requests/stream.hpp"
#include "core/backend_host/requests/system.hpp"
#include "core/backend_host/requests/trivy.hpp"
#include "core/backend_host/requests/tunnel.hpp"
#include "core/backend_host/requests/volume.hpp"
#include "core/backend_host/requests/wsl.hpp"
#include "core/streaming/frame_stream.hpp"

namespace kestrelyn::backend_host {
namespace {

// dispatch_call passes this error back unchanged, and http_status reads 501 from the Coded status.
boost::asio::awaitable<DispatchResult> answer_not_implemented() {
  co_return std::unexpected(not_implemented());
}

// The stream counterpart gives the same error, typed as a FrameStream result so that open_stream
// can return it.
boost::asio::awaitable<std::expected<streaming::FrameStream, DispatchError>>
stream_not_implemented() {
  co_return std::unexpected(not_implemented());
}

}  // namespace

// The destructor is defaulted in this file, after every family's request header has been included.
BackendExecutionContext::~BackendExecutionContext() = default;

boost::asio::awaitable<DispatchResult> BackendExecutionContext::dispatch_container(
    HostContext, ContainerDispatch, async::CancellationToken) {
  return answer_not_implemented();
}
boost::asio::awaitable<DispatchResult> BackendExecutionContext::dispatch_tunnel(
    HostContext, TunnelDispatch, async::CancellationToken) {
  return answer_not_implemented();
}
boost::asio::awaitable<DispatchResult> BackendExecutionContext::dispatch_wsl(
    WslDispatch, async::CancellationToken) {
  // Like the k8s, hub, trivy, scheduler, notification, alerts and host methods, this takes no
  // HostContext. That matches the call_family overloads that drop the host for these families.
  return answer_not_implemented();
}
boost::asio::awaitable<DispatchResult> BackendExecutionContext::dispatch_image(
    HostContext, ImageDispatch, async::CancellationToken) {
  return answer_not_implemented();
}
boost::asio::awaitable<DispatchResult> BackendExecutionContext::dispatch_compose(
    HostContext, ComposeDispatch, async::CancellationToken) {
  return answer_not_implemented();
}
boost::asio::awaitable<DispatchResult> BackendExecutionContext::dispatch_volume(
    HostContext, VolumeDispatch, async::CancellationToken) {
  return answer_not_implemented();
}
boost::asio::awaitable<DispatchResult> BackendExecutionContext::dispatch_network(
    HostContext, NetworkDispatch, async::CancellationToken) {
  return answer_not_implemented();
}
boost::asio::awaitable<DispatchResult> BackendExecutionContext::dispatch_system(
    HostContext, SystemDispatch, async::CancellationToken) {
  return answer_not_implemented();
}
boost::asio::awaitable<DispatchResult> BackendExecutionContext::dispatch_k8s(
    K8sDispatch, async::CancellationToken) {
  return answer_not_implemented();
}
boost::asio::awaitable<DispatchResult> BackendExecutionContext::dispatch_hub(
    HubDispatch, async::CancellationToken) {
  return answer_not_implemented();
}
boost::asio::awaitable<DispatchResult> BackendExecutionContext::dispatch_trivy(
    TrivyDispatch, async::CancellationToken) {
  return answer_not_implemented();
}
boost::asio::awaitable<DispatchResult> BackendExecutionContext::dispatch_scheduler(
    SchedulerDispatch, async::CancellationToken) {
  return answer_not_implemented();
}
boost::asio::awaitable<DispatchResult> BackendExecutionContext::dispatch_notification(
    NotificationDispatch, async::CancellationToken) {
  return answer_not_implemented();
}
boost::asio::awaitable<DispatchResult> BackendExecutionContext::dispatch_alerts(
    AlertsDispatch, async::CancellationToken) {
  return answer_not_implemented();
}
boost::asio::awaitable<DispatchResult> BackendExecutionContext::dispatch_host(
    HostDispatch, async::CancellationToken) {
  return answer_not_implemented();
}
boost::asio::awaitable<std::expected<streaming::FrameStream, DispatchError>>
BackendExecutionContext::open_stream(HostContext, StreamDispatch, async::CancellationToken) {
  // dispatch_call never reaches this method; it answers streaming rows itself with an empty-body
  // 501. A caller that does reach it gets the coded not_implemented body instead.
  return stream_not_implemented();
}

}  // namespace kestrelyn::backend_host
