#pragma once
// The image streams: pull, push and build progress read from the engine and handed to the
// stream runner. Each call returns at once; the engine request starts in the runner's producer
// task. Cancelling the token stops the engine request.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "core/async/cancellation.hpp"
#include "core/image/pull_tasks.hpp"
#include "core/streaming/runner.hpp"
#include "ipc-types/codec/declare.hpp"
#include "ipc-types/image/build_image_params.hpp"
#include "ipc-types/image/build_image_progress.hpp"
#include "ipc-types/image/pull_image_params.hpp"
#include "ipc-types/image/pull_image_progress.hpp"
#include "ipc-types/image/push_image_params.hpp"
#include "ipc-types/image/push_image_progress.hpp"

namespace kestrelyn::docker {
class DockerClient;
}

namespace kestrelyn::image::progress {

using Engine = std::shared_ptr<docker::DockerClient>;

// One engine progress message as our record, member by member.
ipc::PullImageProgress map_pull_progress(const ipc::Json& message);
ipc::PushImageProgress map_push_progress(const ipc::Json& message);
ipc::BuildImageProgress map_build_progress(const ipc::Json& message);

// Registers the pull under its task id before returning (a pull running under the same id is
// cancelled), then streams the engine's progress. A message carrying an error ends the stream
// with that text as an Other error; the registration is gone once the stream has ended.
streaming::ConsumerStream<ipc::PullImageProgress> pull(
    boost::asio::any_io_executor executor, Engine engine, ipc::PullImageParams params,
    std::shared_ptr<PullTaskRegistry> registry, async::CancellationToken token,
    streaming::StreamConfig config = {});

// Streams the engine's push progress. A registry that refuses the push (a message carrying an
// error) ends the stream with that text as an Other error, never with a normal end.
streaming::ConsumerStream<ipc::PushImageProgress> push(boost::asio::any_io_executor executor,
                                                       Engine engine, ipc::PushImageParams params,
                                                       async::CancellationToken token,
                                                       streaming::StreamConfig config = {});

// Packs the build context, sends it and streams the engine's build output. A failing step ends
// the stream with the engine's error text as an Other error.
streaming::ConsumerStream<ipc::BuildImageProgress> build(boost::asio::any_io_executor executor,
                                                         Engine engine,
                                                         ipc::BuildImageParams params,
                                                         async::CancellationToken token,
                                                         streaming::StreamConfig config = {});

}  // namespace kestrelyn::image::progress
