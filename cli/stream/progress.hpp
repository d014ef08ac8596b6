#pragma once
// Image pull, push and build and compose pull as the user sees them: one readable line per
// progress record, or every frame again as a JSON line with --json. Lines are only appended.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/output/output.hpp"
#include "cli/stream/stream_loop.hpp"
#include "ipc-types/compose/compose_pull_progress.hpp"
#include "ipc-types/compose/compose_service_params.hpp"
#include "ipc-types/image/build_image_params.hpp"
#include "ipc-types/image/build_image_progress.hpp"
#include "ipc-types/image/pull_image_params.hpp"
#include "ipc-types/image/pull_image_progress.hpp"
#include "ipc-types/image/push_image_params.hpp"
#include "ipc-types/image/push_image_progress.hpp"

namespace kestrelyn::cli::stream::progress {

using client::HandlerResult;
using client::StreamResult;

// The present texts, each trimmed, empty ones dropped, joined by one space; nothing when none
// is left.
std::optional<std::string> join_line(std::optional<std::string_view> first, std::optional<std::string_view> second,
                                     std::optional<std::string_view> third);

// "id status progress"; the progress detail and the error text are never shown.
std::optional<std::string> render_pull_line(const ipc::PullImageProgress& record);
// "status progress"; the error text is never shown.
std::optional<std::string> render_push_line(const ipc::PushImageProgress& record);
// The build output itself when there is some, else "status progress error".
std::optional<std::string> render_build_line(const ipc::BuildImageProgress& record);

template <class T>
using Renderer = std::optional<std::string> (*)(const T&);

// "cli-pull-<pid>-<nanoseconds since the epoch>": the daemon files the running pull under it.
std::string pull_task_id();

// JSON mode: every frame as a line; text mode: the renderer's line for data frames. An error frame
// ends the stream with its stream_error in both modes; an end frame does not.
template <class T>
HandlerResult handle_progress_frame(client::Envelope<T> frame, bool json, Renderer<T> renderer,
                                    output::Output& output) {
  if (json) client::print_frame_line(output, frame);
  if (const auto* failure = frame.error()) return std::unexpected(error::CliError::stream_error(failure->code, failure->message));
  if (json) return false;
  if (const T* record = frame.data()) {
    if (auto line = renderer(*record)) output.line(*line);
  }
  return false;
}

// As above; in text mode the trimmed line goes to standard output or standard error as the
// compose run wrote it, without the service name.
HandlerResult handle_compose_pull_frame(client::Envelope<ipc::ComposePullProgress> frame, bool json,
                                        output::Output& output);

// The stream of one progress command on an already resolved host, without the interrupt race.
template <class T, class P>
boost::asio::awaitable<StreamResult> open_progress_stream(std::string host, std::string route, const P& params,
                                                          Renderer<T> renderer, bool json, output::Output output) {
  client::FrameHandler<T> handler = [renderer, json, output](client::Envelope<T> frame) mutable {
    return handle_progress_frame<T>(std::move(frame), json, renderer, output);
  };
  return client::open_stream_impl<T>(std::move(route), params, false, std::move(host), json, output,
                                     std::move(handler));
}

boost::asio::awaitable<StreamResult> open_compose_pull_stream(std::string host, const ipc::ComposePullParams& params,
                                                              bool json, output::Output output);

// The entries the command handlers run: host resolved from --host (then KESTRELYN_HOST, the
// sticky host, LOCALHOST), the stream raced against SIGINT and SIGTERM. `pull` names the pull
// with a fresh task id.
boost::asio::awaitable<StreamResult> pull(ipc::PullImageParams params, std::optional<std::string> host, bool json,
                                          output::Output out);
boost::asio::awaitable<StreamResult> push(ipc::PushImageParams params, std::optional<std::string> host, bool json,
                                          output::Output out);
boost::asio::awaitable<StreamResult> build(ipc::BuildImageParams params, std::optional<std::string> host, bool json,
                                           output::Output out);
boost::asio::awaitable<StreamResult> compose_pull(ipc::ComposePullParams params, std::optional<std::string> host,
                                                  bool json, output::Output out);

}  // namespace kestrelyn::cli::stream::progress
