// The fifteen streaming routes: the checks that run before anything starts, then one NDJSON
// line per frame until the stream ends or the client goes away.

#include <array>
#include <limits>
#include <string>
#include <utility>

#include "core/backend_host/activity.hpp"
#include "core/backend_host/dispatch_call.hpp"
#include "core/backend_host/parse_body.hpp"
#include "core/backend_host/requests/stream.hpp"
#include "core/streaming/frame_error.hpp"
#include "core/streaming/frame_stream.hpp"
#include "daemon/runtime/routes_body.hpp"
#include "daemon/runtime/routes_parts.hpp"

namespace kestrelyn::runtime {
namespace {

namespace bh = backend_host;
using Context = std::shared_ptr<bh::BackendExecutionContext>;
using bh::StreamDispatch;

// The body read by the same wrapped-or-bare rule as a unary call, then the confirmation of a
// destructive procedure.
using BodyReader = std::expected<StreamDispatch, bh::DispatchError> (*)(const ipc::Json& body,
                                                                      bool destructive);

template <class Params, class Variant>
std::expected<StreamDispatch, bh::DispatchError> read_stream_body(const ipc::Json& body,
                                                                  bool destructive) {
  auto parsed = bh::parse_body<Params>(body);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  if (destructive) {
    auto confirmed = bh::require_confirm(parsed->confirm);
    if (!confirmed) return std::unexpected(std::move(confirmed).error());
  }
  return StreamDispatch{Variant{std::move(parsed->params)}};
}

struct StreamProcedure {
  std::string_view name;
  // Backups and tunnel creation read their body before the host; the others look at the host
  // first, so a missing host wins over a broken body.
  bool body_first;
  BodyReader read_body;
};

constexpr std::array<StreamProcedure, 15> kStreamProcedures = {{
    {"backup_container", true,
     &read_stream_body<ipc::BackupContainerParams, StreamDispatch::Backup>},
    {"restore_container", true,
     &read_stream_body<ipc::RestoreContainerParams, StreamDispatch::Restore>},
    {"tunnel_install", false,
     &read_stream_body<ipc::TunnelInstallParams, StreamDispatch::TunnelInstall>},
    {"tunnel_create", true,
     &read_stream_body<ipc::TunnelCreateParams, StreamDispatch::TunnelCreate>},
    {"wsl_setup", false, &read_stream_body<ipc::WslSetupParams, StreamDispatch::WslSetup>},
    {"pull_image", false, &read_stream_body<ipc::PullImageParams, StreamDispatch::PullImage>},
    {"push_image", false, &read_stream_body<ipc::PushImageParams, StreamDispatch::PushImage>},
    {"build_image", false, &read_stream_body<ipc::BuildImageParams, StreamDispatch::BuildImage>},
    {"compose_pull", false,
     &read_stream_body<ipc::ComposePullParams, StreamDispatch::ComposePull>},
    {"trivy_install", false,
     &read_stream_body<ipc::TrivyInstallParams, StreamDispatch::TrivyInstall>},
    {"trivy_update", false,
     &read_stream_body<ipc::TrivyUpdateParams, StreamDispatch::TrivyUpdate>},
    {"trivy_scan", false, &read_stream_body<ipc::TrivyScanParams, StreamDispatch::TrivyScan>},
    {"follow_logs", false, &read_stream_body<ipc::FollowLogsParams, StreamDispatch::FollowLogs>},
    {"follow_stats", false,
     &read_stream_body<ipc::StatsStreamParams, StreamDispatch::FollowStats>},
    {"monitor_events", false,
     &read_stream_body<ipc::EventsStreamParams, StreamDispatch::MonitorEvents>},
}};

const StreamProcedure* stream_procedure(std::string_view name) {
  for (const auto& procedure : kStreamProcedures) {
    if (procedure.name == name) return &procedure;
  }
  return nullptr;
}

// The host rule of the procedure: a procedure without a host refuses the header; the others
// resolve the named host, or LOCALHOST where the host is optional.
boost::asio::awaitable<std::expected<bh::HostContext, bh::DispatchError>> stream_host(
    Context context, bh::IpcRegistration registration, bh::DispatchHostSelection selection,
    async::CancellationToken token) {
  if (registration.host_binding == bh::HostBinding::None) {
    auto none = bh::validate_host_selection(registration, selection);
    if (!none) co_return std::unexpected(std::move(none).error());
    co_return bh::HostContext{};
  }
  auto host = co_await bh::resolve_rpc_host(std::move(context), std::string(registration.name),
                                            std::move(selection), std::move(token));
  co_return host;
}

struct Prepared {
  bh::HostContext host;
  StreamDispatch request;
};

boost::asio::awaitable<std::expected<Prepared, bh::DispatchError>> prepare(
    Context context, bh::IpcRegistration registration, const StreamProcedure* procedure,
    bh::DispatchHostSelection selection, ipc::Json body, async::CancellationToken token) {
  std::optional<StreamDispatch> request;
  if (procedure->body_first) {
    auto read = procedure->read_body(body, registration.destructive);
    if (!read) co_return std::unexpected(std::move(read).error());
    request = std::move(*read);
  }
  auto host = co_await stream_host(context, registration, std::move(selection), token);
  if (!host) co_return std::unexpected(std::move(host).error());
  if (!request) {
    auto read = procedure->read_body(body, registration.destructive);
    if (!read) co_return std::unexpected(std::move(read).error());
    request = std::move(*read);
  }
  co_return Prepared{std::move(*host), std::move(*request)};
}

std::vector<HttpHeader> ndjson_headers() {
  return {{"content-type", "application/x-ndjson"},
          {"cache-control", "no-store"},
          {"x-accel-buffering", "no"}};
}

// Frames that are already waiting go out together, up to this many bytes per write.
constexpr std::size_t kBatchBytes = 64 * 1024;

// Writes one line per frame. Ends after an "end" or "error" line, when the runner's sequence
// ends, or when the client is gone. Nothing waits to fill a batch: a frame that arrives alone
// goes out alone, while a fast producer costs one write per batch rather than per frame.
boost::asio::awaitable<void> send_frames(streaming::FrameStream stream, HttpExchange& exchange) {
  std::uint64_t seq = 0;
  auto advance = [&seq] {
    if (seq != std::numeric_limits<std::uint64_t>::max()) ++seq;
  };
  auto is_last = [](streaming::FrameKind kind) {
    return kind == streaming::FrameKind::End || kind == streaming::FrameKind::Error;
  };
  bool last = false;
  while (!last) {
    auto line = co_await stream.next(seq);
    if (!line) break;
    advance();
    last = is_last(line->kind);
    std::string batch = std::move(line->text);
    while (!last && batch.size() < kBatchBytes) {
      auto waiting = stream.append_next(seq, batch);
      if (!waiting) break;
      advance();
      last = is_last(*waiting);
    }
    const bool written = co_await exchange.write_chunk(std::move(batch));
    if (!written) co_return;
  }
  // A stream cut short by the shutdown says so, so its client does not take the cut for an end.
  if (!last && exchange.stopping()) {
    const auto payload = streaming::stream_frame_error(streaming::daemon_stopping_error());
    std::string line;
    ipc::write_error_frame(line, seq, payload.code, payload.message, std::nullopt);
    const bool written = co_await exchange.write_chunk(std::move(line));
    if (!written) co_return;
  }
  co_await exchange.end_stream();
}

boost::asio::awaitable<std::expected<streaming::FrameStream, bh::DispatchError>> open_stream(
    Context context, bh::HostContext host, StreamDispatch request, async::CancellationToken token) {
  auto opened = co_await context->open_stream(std::move(host), std::move(request), std::move(token));
  co_return opened;
}

boost::asio::awaitable<void> stream_route(Context context, std::string name,
                                          HttpExchange& exchange) {
  auto body = read_json_body(exchange.request());
  if (!body) {
    co_await exchange.respond(std::move(body).error());
    co_return;
  }
  // Held from here until the error answer is sent or the stream's last line is written.
  auto guard = bh::stream_activity();
  auto registration = bh::registration_for_rpc(name);
  const auto* procedure = stream_procedure(name);
  if (!registration || procedure == nullptr) {
    co_await exchange.respond(HttpResponse::empty(404));
    co_return;
  }
  // Cancelled when the response ends (however it ends) and when the client goes away; the
  // producer stops with it.
  async::CancellationToken stream_token;
  async::CancelOnDrop stop_producer(stream_token);
  auto client_gone = exchange.token().on_cancel([stream_token] { stream_token.cancel(); });

  auto prepared = co_await prepare(context, *registration, procedure,
                                   host_selection(exchange.request()), std::move(*body),
                                   exchange.token());
  if (!prepared) {
    co_await exchange.respond(error_response(prepared.error()));
    co_return;
  }
  auto opened = co_await open_stream(context, std::move(prepared->host),
                                     std::move(prepared->request), stream_token);
  if (!opened) {
    co_await exchange.respond(error_response(opened.error()));
    co_return;
  }
  const bool started = co_await exchange.begin_stream(200, ndjson_headers());
  if (!started) co_return;
  co_await send_frames(std::move(*opened), exchange);
}

}  // namespace

void add_stream_route(Router& router, Context context, const bh::BackendRpcRoute& route) {
  router.add_exchange("POST", std::string(route.path), RouteActivity::None,
                      [context, name = std::string(route.name)](HttpExchange& exchange) {
                        return stream_route(context, name, exchange);
                      });
}

}  // namespace kestrelyn::runtime
