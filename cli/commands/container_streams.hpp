#pragma once
// The pieces of `container logs`, `container stats` and `container terminal` that follow a
// stream; the handlers themselves are declared with the other container commands.

#include <boost/asio/awaitable.hpp>

#include "cli/output/output.hpp"
#include "cli/stream/stream_loop.hpp"
#include "ipc-types/container/log_line.hpp"
#include "ipc-types/container/log_params.hpp"
#include "ipc-types/container/stats.hpp"

namespace kestrelyn::cli::commands::container {

// "timestamp line" or the line alone; on standard error for the "stderr" stream only. Standard
// output is left unflushed: the stream loop flushes before it waits for more.
void print_log_line(output::Output& out, const ipc::LogLine& line);

// With --json every frame is printed as it came; without, data frames are printed as log lines.
// An error frame ends the command with its stream_error either way.
stream::client::HandlerResult dispatch_log_frame(stream::client::Envelope<ipc::LogLine> frame, bool json,
                                                 output::Output& out);

// Every frame as a JSON line; an error frame, once printed, ends the command with its stream_error.
stream::client::HandlerResult print_stats_frame(stream::client::Envelope<ipc::StatsSnapshot> frame,
                                                output::Output& out);

boost::asio::awaitable<stream::client::StreamResult> follow_logs(ipc::FollowLogsParams params, std::string host,
                                                                 bool json, output::Output out);

boost::asio::awaitable<stream::client::StreamResult> follow_stats(ipc::StatsStreamParams params, std::string host,
                                                                  output::Output out);

}  // namespace kestrelyn::cli::commands::container
