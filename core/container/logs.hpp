#pragma once
// A container's output: the snapshot answered by fetch_logs and the follow stream. Chunks of the
// engine's log stream are never split or joined: each becomes one LogLine.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/container/container.hpp"
#include "core/docker/multiplexed_stream.hpp"
#include "core/error/core_error.hpp"
#include "core/streaming/runner.hpp"
#include "ipc-types/container/log_line.hpp"
#include "ipc-types/container/log_params.hpp"

namespace kestrelyn::container::logs {

// The engine's query of GET /containers/{id}/logs; every parameter is always sent.
struct LogsQuery {
  bool follow{false};
  bool include_stdout{true};
  bool include_stderr{true};
  std::int64_t since{0};  // Unix seconds; 0 is no bound
  std::int64_t until{0};
  bool timestamps{true};
  std::string tail{"all"};
  friend bool operator==(const LogsQuery&, const LogsQuery&) = default;
};

// RFC 3339 text to whole Unix seconds, 0 when absent; a text that does not parse is the invalid
// parameter "since: {why}".
std::expected<std::int64_t, error::CoreError> parse_since(const std::optional<std::string>& text);

std::expected<LogsQuery, error::CoreError> options_from_fetch(const ipc::FetchLogsParams& params);

// One engine chunk as a log line; nothing for standard input.
std::optional<ipc::LogLine> decode(docker::LogChunk chunk, bool timestamps);

// The whole log as it is now, in arrival order.
boost::asio::awaitable<std::expected<std::vector<ipc::LogLine>, error::CoreError>> fetch(
    Engine engine, ipc::FetchLogsParams params, async::CancellationToken token);

// Starts following on `executor`: existing lines chosen by tail and since, then new output as the
// container writes it, until the container stops, the engine fails (one error frame) or `token`
// is cancelled, which closes the engine request. Only a `since` that does not parse fails here.
std::expected<streaming::ConsumerStream<ipc::LogLine>, error::CoreError> follow(
    boost::asio::any_io_executor executor, Engine engine, ipc::FollowLogsParams params,
    async::CancellationToken token, streaming::StreamConfig config = {});

}  // namespace kestrelyn::container::logs
