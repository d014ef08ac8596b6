#pragma once
// The image family at the procedure edge: the unary procedures run on the host's Docker engine
// and answered as one JSON value, and the starts of the pull, push and build streams. A host
// served by Apple's tool answers through the tool, refuses history and search (the tool has
// neither) and has no image streams.

#include <expected>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backend_host/execution_context.hpp"
#include "core/backend_host/requests/image.hpp"
#include "core/image/pull_tasks.hpp"
#include "core/streaming/frame_stream.hpp"
#include "ipc-types/image/build_image_params.hpp"
#include "ipc-types/image/pull_image_params.hpp"
#include "ipc-types/image/push_image_params.hpp"

namespace kestrelyn::image {

using StreamOpened = std::expected<streaming::FrameStream, backend_host::DispatchError>;

boost::asio::awaitable<backend_host::DispatchResult> dispatch_image(backend_host::HostContext host,
                                                                    backend_host::ImageDispatch request,
                                                                    async::CancellationToken token);

// Registers the pull in `pull_tasks` before it answers.
boost::asio::awaitable<StreamOpened> open_pull_stream(std::shared_ptr<progress::PullTaskRegistry> pull_tasks,
                                                      backend_host::HostContext host,
                                                      ipc::PullImageParams params,
                                                      async::CancellationToken token);
boost::asio::awaitable<StreamOpened> open_push_stream(backend_host::HostContext host,
                                                      ipc::PushImageParams params,
                                                      async::CancellationToken token);
boost::asio::awaitable<StreamOpened> open_build_stream(backend_host::HostContext host,
                                                       ipc::BuildImageParams params,
                                                       async::CancellationToken token);

}  // namespace kestrelyn::image
