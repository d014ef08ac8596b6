#pragma once
// The image streams as the adapters start them: pull, push and build on the host's Docker
// engine. A host served by Apple's tool has none and is refused before anything starts.

#include <expected>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/backend_host/execution_context.hpp"
#include "core/streaming/frame_stream.hpp"
#include "daemon/adapters/execution_state.hpp"
#include "ipc-types/image/build_image_params.hpp"
#include "ipc-types/image/pull_image_params.hpp"
#include "ipc-types/image/push_image_params.hpp"

namespace kestrelyn::adapters {

using StreamOpened = std::expected<streaming::FrameStream, backend_host::DispatchError>;

// Registers the pull in the daemon's pull task registry before it answers.
boost::asio::awaitable<StreamOpened> open_pull_stream(std::shared_ptr<DaemonExecutionState> state,
                                                      backend_host::HostContext host,
                                                      ipc::PullImageParams params,
                                                      async::CancellationToken token);
boost::asio::awaitable<StreamOpened> open_push_stream(backend_host::HostContext host,
                                                      ipc::PushImageParams params,
                                                      async::CancellationToken token);
boost::asio::awaitable<StreamOpened> open_build_stream(backend_host::HostContext host,
                                                       ipc::BuildImageParams params,
                                                       async::CancellationToken token);

}  // namespace kestrelyn::adapters
