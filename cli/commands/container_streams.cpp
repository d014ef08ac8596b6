/*
 * Carries out the log, stats and terminal commands against an engine host. A one-shot log fetch
 * goes through a plain call and prints the whole answer at once. Following logs or stats opens a
 * stream, and each frame passes through a handler (dispatch_log_frame or print_stats_frame) that
 * prints it and turns an error frame into the command's failure. The terminal command resolves the
 * host, starts the daemon, runs an interactive session inside run_async, and turns the remote
 * shell's outcome into the process exit status.
 */
#include "cli/commands/container_streams.hpp"

#include <cstdlib>

#include "cli/commands/call.hpp"
#include "cli/commands/container.hpp"
#include "cli/commands/host.hpp"
#include "cli/commands/run_async.hpp"
#include "cli/daemon/daemon_start.hpp"
#include "cli/stream/terminal_session.hpp"

namespace kestrelyn::cli::commands::container {

using error::CliError;
namespace client = stream::client;

namespace {

// Keeps the daemon's code and message from the error frame, so the command fails with what the
// daemon reported rather than a generic stream error.
client::HandlerResult error_frame_failure(const client::FrameError& failure) {
  return std::unexpected(CliError::stream_error(failure.code, failure.message));
}

// Decodes the fetch_logs answer as a list of log lines. If the answer is not such a list, the
// decoding error becomes the failure and nothing is printed. Output is flushed once at the end
// because print_log_line leaves standard output unflushed.
Result print_log_snapshot(output::Output& out, const nlohmann::json& answer, bool json) {
  auto lines = ipc::from_tree<std::vector<ipc::LogLine>>(answer);
  if (!lines) return std::unexpected(CliError::json(std::move(lines).error()));
  for (const auto& line : *lines) {
    if (json) {
      out.line(ipc::to_compact(line));
    } else {
      print_log_line(out, line);
    }
  }
  out.flush();
  return {};
}

// run_async carries back only a Result, so the session outcome leaves through the out-parameter.
// The pointer must outlive the coroutine; terminal passes the address of its own local.
boost::asio::awaitable<Result> terminal_session(stream::terminal::TerminalTarget target, output::Output out,
                                                stream::terminal::SessionOutcome* outcome) {
  auto session = co_await stream::terminal::run_terminal(std::move(target), out);
  if (!session) co_return std::unexpected(std::move(session).error());
  *outcome = *session;
  co_return Result{};
}

}  // namespace

void print_log_line(output::Output& out, const ipc::LogLine& line) {
  // Example: timestamp "T1" with line "hello" gives "T1 hello"; without a timestamp the line is
  // printed unchanged.
  const std::string text = line.timestamp ? *line.timestamp + " " + line.line : line.line;
  if (line.stream == "stderr") {
    out.error_line(text);
  } else {
    out.held_line(text);
  }
}

client::HandlerResult dispatch_log_frame(client::Envelope<ipc::LogLine> frame, bool json, output::Output& out) {
  // The raw frame is printed before the error check, so with json an error frame is already in the
  // output when the command fails.
  if (json) out.held_line(client::format_frame_line(frame));
  if (const auto* failure = frame.error()) return error_frame_failure(*failure);
  if (!json) {
    if (const auto* line = frame.data()) print_log_line(out, *line);
  }
  // Returning false keeps the stream reading frames.
  return false;
}

client::HandlerResult print_stats_frame(client::Envelope<ipc::StatsSnapshot> frame, output::Output& out) {
  client::print_frame_line(out, frame);
  if (const auto* failure = frame.error()) return error_frame_failure(*failure);
  return false;
}

boost::asio::awaitable<client::StreamResult> follow_logs(ipc::FollowLogsParams params, std::string host, bool json,
                                                         output::Output out) {
  // The lambda owns its own captured out and is mutable so it can write through it on every frame.
  client::FrameHandler<ipc::LogLine> handler = [json, out](client::Envelope<ipc::LogLine> frame) mutable {
    return dispatch_log_frame(std::move(frame), json, out);
  };
  // With --json a time-out or a refusal also closes the output with an error frame, so a reader
  // of the lines learns why they stopped.
  auto stream = client::open_stream_impl<ipc::LogLine>("/v1/container/logs:stream", params, false, std::move(host),
                                                       json, out, std::move(handler));
  auto result = co_await client::race_interrupt(std::move(stream));
  co_return result;
}

boost::asio::awaitable<client::StreamResult> follow_stats(ipc::StatsStreamParams params, std::string host,
                                                          output::Output out) {
  client::FrameHandler<ipc::StatsSnapshot> handler = [out](client::Envelope<ipc::StatsSnapshot> frame) mutable {
    return print_stats_frame(std::move(frame), out);
  };
  // Unlike follow_logs, the json argument here is false, so a time-out or refusal does not add a
  // closing error frame, even though every stats frame is already printed as a JSON line.
  auto stream = client::open_stream_impl<ipc::StatsSnapshot>("/v1/container/stats:stream", params, false,
                                                             std::move(host), false, out, std::move(handler));
  auto result = co_await client::race_interrupt(std::move(stream));
  co_return result;
}

Result logs(output::Output& out, LogsCommand command, Host host) {
  // Without --follow there is one fetch_logs call, bounded by tail, since and until, and its
  // answer is printed in a single pass.
  if (!command.follow) {
    ipc::FetchLogsParams params{command.container, command.tail, command.since, command.until,
                                command.timestamps, true,       true};
    auto answer = call::run_params("fetch_logs", params, false, std::move(host));
    if (!answer) return std::unexpected(std::move(answer).error());
    return print_log_snapshot(out, *answer, command.json);
  }
  // A followed stream has no end point, so --until is refused before any host is resolved or
  // request is sent.
  if (command.until) return std::unexpected(CliError::other("--until is incompatible with --follow"));
  ipc::FollowLogsParams params{command.container, command.tail, command.since, command.timestamps, true, true};
  // The stream request needs the resolved host id, whereas run_params is handed the raw host
  // option.
  auto effective = host::resolve_cli_host(std::move(host));
  if (!effective) return std::unexpected(std::move(effective).error());
  const bool json = command.json;
  // The lambda captures params, effective and out by reference, which relies on run_async
  // finishing the coroutine before logs returns.
  return run_async([&] { return follow_logs(params, effective->id, json, out); });
}

Result stats(output::Output& out, std::string container, Host host) {
  auto effective = host::resolve_cli_host(std::move(host));
  if (!effective) return std::unexpected(std::move(effective).error());
  ipc::StatsStreamParams params{std::move(container)};
  return run_async([&] { return follow_stats(params, effective->id, out); });
}

Result terminal(output::Output& out, TerminalCommand command, Host host) {
  auto effective = host::resolve_cli_host(std::move(host));
  if (!effective) return std::unexpected(std::move(effective).error());
  // The entry point does not start the daemon for the terminal; the handler does, once the host
  // is known.
  auto daemon = daemon::ensure_daemon_running();
  if (!daemon) return std::unexpected(std::move(daemon).error());

  stream::terminal::TerminalTarget target{std::move(command.container), std::move(command.shell),
                                          std::move(command.user), effective->id};
  stream::terminal::SessionOutcome outcome = stream::terminal::Closed{};
  auto session = run_async([&] { return terminal_session(target, out, &outcome); });
  // If the session could not run, its error is returned and the outcome is never read.
  if (!session) return session;
  // The remote shell's failure is the client's exit status, with nothing printed; the terminal
  // has been restored and the session's runtime is gone by now.
  const int status = stream::terminal::exit_status(outcome);
  // A zero status returns normally. Any other status is flushed first and then ends the process
  // through std::exit, which skips the return through the callers.
  if (status != 0) {
    out.flush();
    std::exit(status);
  }
  return {};
}

}  // namespace kestrelyn::cli::commands::container
