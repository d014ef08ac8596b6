#pragma once
// The one routine behind every stream command: POST to a ":stream" route, read the reply as
// newline-delimited frames under the heartbeat limit, and hand each frame to the command's
// handler.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/time/clock.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"
#include "cli/stream/frame.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::cli::stream::client {

// A frame line or a refusal's body past this size fails the stream rather than filling memory;
// the largest real frames (scan results) are a few MiB.
inline constexpr std::size_t max_line_bytes = 64u * 1024 * 1024;

using StreamResult = std::expected<void, error::CliError>;

// What a handler says after a frame: true stops the stream with success, false reads on.
using HandlerResult = std::expected<bool, error::CliError>;

template <class T>
using FrameHandler = std::function<HandlerResult(Envelope<T>)>;

// What the frames read so far say about how the stream ends. The daemon closes every stream it
// finishes with an end or an error frame; a body that stops without either means the daemon went
// away, and an error frame fails the command even when its handler printed it and read on.
struct StreamEnding {
  bool end_seen = false;
  std::optional<error::CliError> failure;  // the first error frame's
};

// Called with every non-blank line, without its line terminator.
using LineHandler = std::function<HandlerResult(std::string_view, StreamEnding&)>;

struct StreamRequest {
  std::string route;                // "/v1/container/logs:stream"
  std::string body;                 // {"confirm":...,"params":...}, compact
  std::optional<std::string> host;  // X-Kestrelyn-Host, sent only when given
  // Refusals and heartbeat time-outs are also printed as an error frame on standard output.
  bool json = false;
  // What the heartbeat limit is measured and waited on.
  std::shared_ptr<const base::time::Clock> clock = base::time::system_clock();
};

// The body of every stream request: members and params keys in name order.
std::string stream_request_body(const ipc::Json& params, bool confirm);

// Runs one stream to its end: the daemon closing the body, a handler's stop, or the first
// failure. A body that ended after an error frame gives that frame's stream_error; one that
// ended, or was cut, without an end frame gives an io_error saying the daemon went away. Reads
// the discovery file itself; never starts a daemon.
boost::asio::awaitable<StreamResult> run_stream(StreamRequest request, output::Output output, LineHandler handler);

// Each line read as a frame of T, then handed to the frame handler; end and error frames are
// noted for the end of the body.
template <class T>
LineHandler frame_lines(FrameHandler<T> handler) {
  return [handler = std::move(handler)](std::string_view line, StreamEnding& ending) -> HandlerResult {
    auto frame = parse_frame_line<T>(line);
    if (!frame) return std::unexpected(error::CliError::json(std::move(frame).error()));
    if (frame->kind() == FrameKind::End) ending.end_seen = true;
    if (const auto* failure = frame->error(); failure && !ending.failure) {
      ending.failure = error::CliError::stream_error(failure->code, failure->message);
    }
    return handler(std::move(*frame));
  };
}

template <class T, class P>
boost::asio::awaitable<StreamResult> open_stream_impl(std::string route, const P& params, bool confirm,
                                                      std::optional<std::string> host, bool json,
                                                      output::Output output, FrameHandler<T> handler) {
  StreamRequest request{std::move(route), stream_request_body(ipc::to_tree(params), confirm), std::move(host), json};
  return run_stream(std::move(request), output, frame_lines<T>(std::move(handler)));
}

// The stream raced against SIGINT and SIGTERM: a signal drops the stream, which closes its
// connection so the daemon's producer ends, and gives `interrupted` with 130 or 143.
boost::asio::awaitable<StreamResult> race_interrupt(boost::asio::awaitable<StreamResult> stream);

}  // namespace kestrelyn::cli::stream::client
