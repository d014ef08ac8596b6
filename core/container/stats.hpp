#pragma once
// A live feed of one container's resource use: one snapshot per engine sample.

#include <expected>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json_fwd.hpp>

#include "core/async/cancellation.hpp"
#include "core/container/container.hpp"
#include "core/streaming/runner.hpp"
#include "ipc-types/container/stats.hpp"

namespace kestrelyn::container::stats {

// One engine statistics record as a snapshot stamped with the daemon's clock. Absent counters
// count as 0; the CPU figure comes from the deltas the engine itself puts in "precpu_stats".
ipc::StatsSnapshot snapshot_from(const nlohmann::json& record);

// Starts following on `executor`. It never fails itself: an unknown container or a broken
// engine stream arrives as the stream's error frame. Cancelling `token` closes the engine
// request.
streaming::ConsumerStream<ipc::StatsSnapshot> follow(boost::asio::any_io_executor executor,
                                                     Engine engine, ipc::StatsStreamParams params,
                                                     async::CancellationToken token,
                                                     streaming::StreamConfig config = {});

}  // namespace kestrelyn::container::stats
