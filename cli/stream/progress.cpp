/*
 * Runs the image pull, push and build commands and compose pull as daemon streams and prints their
 * progress. Each public entry first resolves the host, then opens the stream on its ":stream"
 * route and co_awaits it through race_interrupt, so SIGINT or SIGTERM can end it. Each frame goes
 * to a handler. In JSON mode the handler prints the whole frame. In text mode it prints one line
 * per data record, built by a per-record renderer on top of join_line. Compose pull has its own
 * handler because its records carry a ready line and a choice of output stream. Only pull stamps a
 * task id on its params.
 */
#include "cli/stream/progress.hpp"

#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "cli/commands/host.hpp"
#include "base/text/unicode_space.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::cli::stream::progress {

namespace {

// Borrows the optional string's text so renderers can pass record fields to join_line without
// copying them; the view is valid only while the record lives.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// Keeps only the resolved host's id and passes a resolution error through unchanged.
std::expected<std::string, error::CliError> resolve_host(std::optional<std::string> flag) {
  auto host = commands::host::resolve_cli_host(std::move(flag));
  if (!host) return std::unexpected(std::move(host).error());
  return std::move(host->id);
}

// Shared body of pull, push and build. A host error returns before any connection is made or any
// signal wait begins.
template <class T, class P>
boost::asio::awaitable<StreamResult> run_progress(std::optional<std::string> host_flag, std::string route, P params,
                                                  Renderer<T> renderer, bool json, output::Output out) {
  auto host = resolve_host(host_flag);
  if (!host) co_return std::unexpected(std::move(host).error());
  // The request body is serialised from params during this call, before anything is awaited; only
  // the returned awaitable is raced.
  auto stream = open_progress_stream<T>(std::move(*host), std::move(route), params, renderer, json, out);
  auto result = co_await client::race_interrupt(std::move(stream));
  co_return result;
}

}  // namespace

std::optional<std::string> join_line(std::optional<std::string_view> first, std::optional<std::string_view> second,
                                     std::optional<std::string_view> third) {
  std::string line;
  // Absent parts and parts that trim to nothing are skipped, so no double spaces appear: (" a ",
  // "", "b") gives "a b".
  for (const auto& part : {first, second, third}) {
    if (!part) continue;
    const std::string trimmed = std::string(base::text::trim_unicode_space(*part));
    if (trimmed.empty()) continue;
    if (!line.empty()) line.push_back(' ');
    line += trimmed;
  }
  // Nothing here tells the frame handler to print no line for this record.
  if (line.empty()) return std::nullopt;
  return line;
}

std::optional<std::string> render_pull_line(const ipc::PullImageProgress& record) {
  return join_line(view(record.id), view(record.status), view(record.progress));
}

std::optional<std::string> render_push_line(const ipc::PushImageProgress& record) {
  return join_line(view(record.status), view(record.progress), std::nullopt);
}

std::optional<std::string> render_build_line(const ipc::BuildImageProgress& record) {
  // A stream text that is non-empty after trimming wins outright. A whitespace-only one such as
  // "\n" falls through, so status "Step 1" with no progress or error gives "Step 1".
  if (record.stream) {
    std::string output = std::string(base::text::trim_unicode_space(*record.stream));
    if (!output.empty()) return output;
  }
  return join_line(view(record.status), view(record.progress), view(record.error));
}

std::string pull_task_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock before the epoch clamps to 0; pid 4242 with a count of 5000 gives
  // "cli-pull-4242-5000".
  return fmt::format("cli-pull-{}-{}", static_cast<std::uint32_t>(::getpid()), nanoseconds < 0 ? 0 : nanoseconds);
}

HandlerResult handle_compose_pull_frame(client::Envelope<ipc::ComposePullProgress> frame, bool json,
                                        output::Output& output) {
  // The frame is printed before the error check, so in JSON mode an error frame appears on
  // standard output and also ends the stream.
  if (json) client::print_frame_line(output, frame);
  if (const auto* failure = frame.error()) return std::unexpected(error::CliError::stream_error(failure->code, failure->message));
  // In both modes false means read on, even after an end frame; the stream then finishes when the
  // daemon closes the body.
  if (json) return false;
  if (const auto* record = frame.data()) {
    const std::string line = std::string(base::text::trim_unicode_space(record->line));
    if (line.empty()) return false;
    // Only Stderr records go to the error output; every other stream value goes to standard
    // output.
    if (record->stream == ipc::ComposePullStream::Stderr) {
      output.error_line(line);
    } else {
      output.line(line);
    }
  }
  return false;
}

boost::asio::awaitable<StreamResult> open_compose_pull_stream(std::string host, const ipc::ComposePullParams& params,
                                                              bool json, output::Output output) {
  // The lambda is mutable because handle_compose_pull_frame writes through a non-const reference
  // to the captured output.
  client::FrameHandler<ipc::ComposePullProgress> handler = [json, output](auto frame) mutable {
    return handle_compose_pull_frame(std::move(frame), json, output);
  };
  return client::open_stream_impl<ipc::ComposePullProgress>("/v1/compose/pull:stream", params, false, std::move(host),
                                                            json, output, std::move(handler));
}

boost::asio::awaitable<StreamResult> pull(ipc::PullImageParams params, std::optional<std::string> host, bool json,
                                          output::Output out) {
  // Overwrites any task id the caller set, so each pull gets a fresh one.
  params.task_id = pull_task_id();
  return run_progress<ipc::PullImageProgress>(std::move(host), "/v1/image/pull:stream", std::move(params),
                                              &render_pull_line, json, out);
}

boost::asio::awaitable<StreamResult> push(ipc::PushImageParams params, std::optional<std::string> host, bool json,
                                          output::Output out) {
  return run_progress<ipc::PushImageProgress>(std::move(host), "/v1/image/push:stream", std::move(params),
                                              &render_push_line, json, out);
}

boost::asio::awaitable<StreamResult> build(ipc::BuildImageParams params, std::optional<std::string> host, bool json,
                                           output::Output out) {
  return run_progress<ipc::BuildImageProgress>(std::move(host), "/v1/image/build:stream", std::move(params),
                                               &render_build_line, json, out);
}

boost::asio::awaitable<StreamResult> compose_pull(ipc::ComposePullParams params, std::optional<std::string> host,
                                                  bool json, output::Output out) {
  // Same shape as run_progress, but uses compose pull's own frame handler instead of a renderer.
  auto resolved = resolve_host(host);
  if (!resolved) co_return std::unexpected(std::move(resolved).error());
  auto stream = open_compose_pull_stream(std::move(*resolved), params, json, out);
  auto result = co_await client::race_interrupt(std::move(stream));
  co_return result;
}

}  // namespace kestrelyn::cli::stream::progress
