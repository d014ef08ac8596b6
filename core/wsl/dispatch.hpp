#pragma once
// The WSL procedures at the procedure edge: each runs one operation of the runtime and answers
// its record, null for a stop, or the error as a dispatch error (an invalid parameter is 400,
// everything else 500).

#include <expected>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backend_host/execution_context.hpp"
#include "core/backend_host/requests/wsl.hpp"
#include "core/streaming/frame_stream.hpp"
#include "core/wsl/runtime.hpp"

namespace kestrelyn::wsl {

// `clear_clients` drops the cached engine clients of the WSL engine; it runs only after a stop or
// an unregistering that succeeded.
boost::asio::awaitable<backend_host::DispatchResult> dispatch_wsl(WslRuntime runtime, backend_host::WslDispatch request,
                                                                  std::function<void()> clear_clients);

// The setup stream, served by the streaming route.
boost::asio::awaitable<std::expected<streaming::FrameStream, backend_host::DispatchError>> open_setup_stream(
    WslRuntime runtime, async::CancellationToken token);

}  // namespace kestrelyn::wsl
