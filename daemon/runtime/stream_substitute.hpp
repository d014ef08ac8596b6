#pragma once
// A producer put in place of one streaming procedure's own, so end-to-end tests can drive the
// real route and runner with a script. Only a test build of the daemon installs one, before it
// starts serving; the shipped daemon never does, and holds no script.

#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backend_host/dispatch_error.hpp"
#include "core/streaming/frame_stream.hpp"

namespace kestrelyn::runtime {

using StreamOpener = boost::asio::awaitable<std::expected<streaming::FrameStream, backend_host::DispatchError>> (*)(
    async::CancellationToken token);

struct StreamSubstitute {
  std::string procedure;
  StreamOpener open = nullptr;
};

// Before the daemon starts only: the routes read it without a lock.
void install_stream_substitute(StreamSubstitute substitute);

// The opener that replaces `procedure`'s producer, or null.
StreamOpener stream_substitute_for(std::string_view procedure);

}  // namespace kestrelyn::runtime
