#pragma once
// Setup as a stream of progress: the prerequisites, the distribution imported when missing, the
// packages installed, the engine started, and the status found afterwards. The first failing
// step's error is the stream's last item.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "core/async/cancellation.hpp"
#include "core/streaming/runner.hpp"
#include "core/wsl/runtime.hpp"
#include "ipc-types/wsl/wsl_setup_progress.hpp"

namespace kestrelyn::wsl {

// The producer, one step per item; the installer's lines are sent together once it finished.
std::unique_ptr<streaming::StreamSource<ipc::WslSetupProgress>> setup_source(WslRuntime runtime);

// The producer handed to the streaming runner (256 items, a heartbeat every 15 s); cancelling
// the token drops it at its current wait.
streaming::ConsumerStream<ipc::WslSetupProgress> setup_stream(boost::asio::any_io_executor executor, WslRuntime runtime,
                                                             async::CancellationToken token);

}  // namespace kestrelyn::wsl
