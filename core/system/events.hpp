#pragma once
// The engine's event feed as a stream of flat event records.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "core/async/cancellation.hpp"
#include "core/docker/request.hpp"
#include "core/error/core_error.hpp"
#include "core/streaming/runner.hpp"
#include "ipc-types/codec/declare.hpp"
#include "ipc-types/system/docker_event.hpp"
#include "ipc-types/system/events_stream_params.hpp"

namespace kestrelyn::docker {
class DockerClient;
}

namespace kestrelyn::system::events {

// GET /events: `since` and `until` only when given, `filters` always ("{}" when none).
docker::Request events_request(const ipc::EventsStreamParams& params);

// One engine event message as our record, `now` standing in for a missing or unusable time.
// Nothing for a message of an object type or scope the engine API does not list: an engine
// newer than us may send those, and the events of the types we know go on.
std::optional<ipc::DockerEvent> convert(const ipc::Json& message, std::chrono::system_clock::time_point now);

// Starts following on `executor`: every new event until the engine ends the feed, the feed
// fails (one error frame) or `token` is cancelled, which closes the engine request.
streaming::ConsumerStream<ipc::DockerEvent> follow(boost::asio::any_io_executor executor,
                                                   std::shared_ptr<docker::DockerClient> engine,
                                                   ipc::EventsStreamParams params, async::CancellationToken token,
                                                   streaming::StreamConfig config = {});

}  // namespace kestrelyn::system::events
