/*
 * Turns the engine's streaming statistics endpoint into StatsSnapshot items. StatsSource opens
 * `containers/{id}/stats` with stream=true on its first pull. It then reads one JSON record per
 * line, and `snapshot_from` reduces each record to CPU, memory, network, block I/O and pid
 * figures. The member, path and counter helpers read a record leniently: a missing key, a wrong
 * type or a negative number becomes 0, never an error. Only a line that is not a JSON object fails
 * the stream. `follow` wraps the source in `run_stream`.
 */
#include "core/container/stats.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"
#include "core/time/rfc3339.hpp"

namespace kestrelyn::container::stats {

namespace asio = boost::asio;
using error::CoreError;
using Json = nlohmann::json;

namespace {

// A statistics record is a few KiB; anything far larger is not one.
constexpr std::size_t kMaxRecord = 4 * 1024 * 1024;

// Returns null both for a missing key and for a value that is not an object, so `path` can walk
// through anything without checking types.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Stops at the first missing step. For example, {"cpu_stats","cpu_usage","total_usage"} is null if
// `cpu_usage` is absent or is not an object.
const Json* path(const Json& root, std::initializer_list<std::string_view> keys) {
  const Json* at = &root;
  for (auto key : keys) {
    at = member(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

// Counters are unsigned on the wire; anything else reads as 0.
std::uint64_t counter(const Json* value) {
  // Null, floating, string or negative values all give 0, e.g. 12.5 → 0 and -3 → 0.
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto signed_value = value->get<std::int64_t>();
    return signed_value < 0 ? 0 : static_cast<std::uint64_t>(signed_value);
  }
  return 0;
}

// Computes cpu_delta / system_delta × online × 100. With totals 400 and 200 and system figures
// 10000 and 8000, the deltas are 200 and 2000; with 4 CPUs that gives 200/2000×4×100 = 40.0.
// `online` comes from `online_cpus` when it is present and not null, else from the length of
// `percpu_usage`, else 0. Unless both deltas are positive the result is 0.
double cpu_percent(const Json& record) {
  double total = static_cast<double>(counter(path(record, {"cpu_stats", "cpu_usage", "total_usage"})));
  double previous_total =
      static_cast<double>(counter(path(record, {"precpu_stats", "cpu_usage", "total_usage"})));
  double system = static_cast<double>(counter(path(record, {"cpu_stats", "system_cpu_usage"})));
  double previous_system =
      static_cast<double>(counter(path(record, {"precpu_stats", "system_cpu_usage"})));
  double cpu_delta = total - previous_total;
  double system_delta = system - previous_system;

  double online = 0;
  if (const Json* reported = path(record, {"cpu_stats", "online_cpus"}); reported && !reported->is_null()) {
    online = static_cast<double>(counter(reported));
  } else if (const Json* per_cpu = path(record, {"cpu_stats", "cpu_usage", "percpu_usage"});
             per_cpu && per_cpu->is_array()) {
    online = static_cast<double>(per_cpu->size());
  }
  if (system_delta > 0 && cpu_delta > 0) return cpu_delta / system_delta * online * 100.0;
  return 0;
}

// Sums `value` over every entry whose `op` string equals `op` exactly, with case counting, across
// all devices. A missing or non-array list gives 0.
std::uint64_t block_bytes(const Json& record, std::string_view op) {
  const Json* entries = path(record, {"blkio_stats", "io_service_bytes_recursive"});
  if (entries == nullptr || !entries->is_array()) return 0;
  std::uint64_t sum = 0;
  for (const auto& entry : *entries) {
    const Json* entry_op = member(entry, "op");
    if (entry_op && entry_op->is_string() && entry_op->get_ref<const std::string&>() == op) {
      sum += counter(member(entry, "value"));
    }
  }
  return sum;
}

// Sums one counter over every interface under `networks`. No `networks` object gives 0.
std::uint64_t network_bytes(const Json& record, std::string_view key) {
  const Json* networks = member(record, "networks");
  if (networks == nullptr || !networks->is_object()) return 0;
  std::uint64_t sum = 0;
  for (const auto& [name, interface] : networks->items()) sum += counter(member(interface, key));
  return sum;
}

class StatsSource final : public streaming::StreamSource<ipc::StatsSnapshot> {
 public:
  StatsSource(Engine engine, std::string container, async::CancellationToken token)
      : engine_(std::move(engine)), container_(std::move(container)), token_(std::move(token)) {}

  // Opens the request on the first call. Lines holding only spaces, tabs or carriage returns are
  // skipped. Each other line must be a whole JSON object; anything else ends the stream with a
  // Decode error item instead of being skipped.
  asio::awaitable<std::optional<std::expected<ipc::StatsSnapshot, CoreError>>> next() override {
    if (!stream_) {
      auto request = docker::Request::get({"containers", container_, "stats"});
      request.with_query("stream", "true");
      request.with_query("one-shot", "false");
      auto opened = co_await engine_->stream(std::move(request), token_);
      if (!opened) co_return std::unexpected(docker::to_core_error(opened.error()));
      stream_.emplace(std::move(*opened));
    }
    for (;;) {
      // `kMaxRecord` is the line-length limit handed to the stream reader.
      auto line = co_await stream_->next_line(kMaxRecord);
      if (!line) co_return std::unexpected(docker::to_core_error(line.error()));
      if (!*line) co_return std::nullopt;
      if ((*line)->find_first_not_of(" \t\r") == std::string::npos) continue;
      // Parses without throwing: malformed text gives a discarded value, which the check below
      // catches.
      auto record = Json::parse(**line, nullptr, false);
      if (record.is_discarded() || !record.is_object()) {
        co_return std::unexpected(docker::to_core_error(
            docker::DockerError{docker::DockerErrorKind::Decode, "statistics record is not a JSON object"}));
      }
      co_return snapshot_from(record);
    }
  }

 private:
  Engine engine_;
  std::string container_;
  async::CancellationToken token_;
  std::optional<docker::ResponseStream> stream_;
};

}  // namespace

// The timestamp is this process's clock when the record is decoded; no time is taken from the
// record. The memory percentage is usage ÷ limit × 100, e.g. 256 MiB of 1024 MiB gives 25.0, and a
// limit of 0 gives 0.0.
ipc::StatsSnapshot snapshot_from(const Json& record) {
  ipc::StatsSnapshot snapshot;
  snapshot.timestamp = time::rfc3339_utc(std::chrono::system_clock::now());
  snapshot.cpu_percent = cpu_percent(record);
  snapshot.memory_usage_bytes = counter(path(record, {"memory_stats", "usage"}));
  snapshot.memory_limit_bytes = counter(path(record, {"memory_stats", "limit"}));
  snapshot.memory_percent =
      snapshot.memory_limit_bytes == 0
          ? 0.0
          : static_cast<double>(snapshot.memory_usage_bytes) /
                static_cast<double>(snapshot.memory_limit_bytes) * 100.0;
  snapshot.network_rx_bytes = network_bytes(record, "rx_bytes");
  snapshot.network_tx_bytes = network_bytes(record, "tx_bytes");
  snapshot.block_read_bytes = block_bytes(record, "Read");
  snapshot.block_write_bytes = block_bytes(record, "Write");
  snapshot.pids = counter(path(record, {"pids_stats", "current"}));
  return snapshot;
}

// Uses only `container_id` from `params`. As with logs, the source holds a child of `token` and
// the runner gets `token` itself.
streaming::ConsumerStream<ipc::StatsSnapshot> follow(asio::any_io_executor executor, Engine engine,
                                                     ipc::StatsStreamParams params,
                                                     async::CancellationToken token,
                                                     streaming::StreamConfig config) {
  auto source = std::make_unique<StatsSource>(std::move(engine), std::move(params.container_id),
                                              token.child());
  return streaming::run_stream<ipc::StatsSnapshot>(std::move(executor), std::move(source), config,
                                                   std::move(token));
}

}  // namespace kestrelyn::container::stats
