#pragma once
// A scripted stream for the daemon's end-to-end tests, served in place of wsl_setup only when
// KESTRELYN_TEST_STREAM_PRODUCER names a marker file. It goes through the real route and
// runner: three records, sixteen seconds of silence (one heartbeat), then the end. The marker
// gets the line "stopped" when the producer is released, so a test sees when it stopped.

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backend_host/dispatch_error.hpp"
#include "core/streaming/frame_stream.hpp"

namespace kestrelyn::runtime {

// The marker file when the scripted stream is switched on.
std::optional<std::string> test_stream_marker();

boost::asio::awaitable<std::expected<streaming::FrameStream, backend_host::DispatchError>>
open_test_stream(std::string marker, async::CancellationToken token);

}  // namespace kestrelyn::runtime
