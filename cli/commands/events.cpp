#include "cli/commands/events.hpp"

#include <fmt/format.h>

#include "cli/commands/host.hpp"
#include "cli/commands/run_async.hpp"
#include "cli/stream/stream_loop.hpp"
#include "ipc-types/system/docker_event.hpp"

namespace kestrelyn::cli::commands::events {

namespace asio = boost::asio;
namespace client = stream::client;
using error::CliError;

namespace {

// Every frame, heartbeats and errors included, goes out as the line it came in as; a consumer
// tells them apart by "type". An error frame does not end the reading: the daemon's close does,
// and the stream loop then fails the command with that frame's error.
asio::awaitable<Result> follow_events(ipc::EventsStreamParams params, std::string host,
                                      output::Output out) {
  client::FrameHandler<ipc::DockerEvent> handler =
      [out](client::Envelope<ipc::DockerEvent> frame) mutable -> client::HandlerResult {
    client::print_frame_line(out, frame);
    out.flush();
    return false;
  };
  auto stream = client::open_stream_impl<ipc::DockerEvent>(
      "/v1/system/events:stream", params, false, std::move(host), false, out, std::move(handler));
  auto raced = client::race_interrupt(std::move(stream));
  auto result = co_await std::move(raced);
  co_return result;
}

}  // namespace

std::expected<ipc::EventsStreamParams, CliError> stream_params(EventsCommand command) {
  ipc::EventsStreamParams params;
  params.since = std::move(command.since);
  params.until = std::move(command.until);
  for (const auto& entry : command.filter) {
    auto equals = entry.find('=');
    if (equals == std::string::npos) {
      return std::unexpected(CliError::other(fmt::format("invalid --filter '{}'", entry)));
    }
    if (!params.filters) params.filters.emplace();
    (*params.filters)[entry.substr(0, equals)].push_back(entry.substr(equals + 1));
  }
  return params;
}

Result run(output::Output& out, EventsCommand command, Host host) {
  auto params = stream_params(std::move(command));
  if (!params) return std::unexpected(params.error());
  auto chosen = host::resolve_cli_host(std::move(host));
  if (!chosen) return std::unexpected(chosen.error());
  AsyncEntry entry = [&out, &params, &chosen] {
    return follow_events(*params, chosen->id, out);
  };
  return run_async(entry);
}

}  // namespace kestrelyn::cli::commands::events
