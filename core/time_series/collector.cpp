#include "core/time_series/collector.hpp"

#include <algorithm>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"

namespace kestrelyn::time_series {

namespace asio = boost::asio;

namespace {

std::int64_t capped(std::uint64_t value) {
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(value, most));
}

docker::Request running_containers_request() {
  return docker::Request::get({"containers", "json"})
      .with_query("all", "false")
      .with_query("size", "false")
      .with_query("filters", "{}");
}

docker::Request one_shot_stats_request(const std::string& id) {
  return docker::Request::get({"containers", id, "stats"}).with_query("stream", "false").with_query("one-shot", "true");
}

using Reading = std::expected<ipc::Json, docker::DockerError>;

// An engine answers a one-shot stats request only at its next collection tick (about a second
// on older engines), so readings taken one after another cost a second per container and a
// host with a handful of containers could never be read within the step's limit. Readings are
// therefore in flight together, as the engine's own client does for its live view, bounded so
// that a host with hundreds of containers does not get one connection for each; results keep
// the list's order.
constexpr std::size_t kReadingsInFlight = 64;

asio::awaitable<Reading> read_stats(std::shared_ptr<docker::DockerClient> client, std::string container_id,
                                    async::CancellationToken token) {
  auto request = one_shot_stats_request(container_id);
  auto reading = co_await client->call_json(std::move(request), std::move(token));
  co_return reading;
}

// The readings of `ids`, in the same order.
asio::awaitable<std::vector<Reading>> read_all_stats(std::shared_ptr<docker::DockerClient> client,
                                                     std::vector<std::string> ids, async::CancellationToken token) {
  auto executor = co_await asio::this_coro::executor;
  std::vector<Reading> readings;
  readings.reserve(ids.size());
  for (std::size_t first = 0; first < ids.size(); first += kReadingsInFlight) {
    auto last = std::min(ids.size(), first + kReadingsInFlight);
    using Op = decltype(asio::co_spawn(executor, read_stats(client, ids[first], token), asio::deferred));
    std::vector<Op> ops;
    for (auto index = first; index < last; ++index) {
      ops.push_back(asio::co_spawn(executor, read_stats(client, ids[index], token), asio::deferred));
    }
    // Named before the await: our compiler destroys a temporary of that statement twice.
    auto group = asio::experimental::make_parallel_group(std::move(ops));
    auto waiting = group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    auto ended = co_await std::move(waiting);
    auto& [order, failures, results] = ended;
    (void)order;
    for (std::size_t index = 0; index < results.size(); ++index) {
      if (failures[index]) std::rethrow_exception(failures[index]);
      readings.push_back(std::move(results[index]));
    }
  }
  co_return readings;
}

}  // namespace

std::string describe(const CollectError& error) {
  return (error.kind == CollectErrorKind::Docker ? "docker: " : "engine: ") + error.text;
}

TimeSeriesSample sample_from_stats(const std::string& host_id, const std::string& container_id,
                                   const ipc::Json& stats, ipc::UtcTime now) {
  auto [received, sent] = network_io_from_stats(stats);
  auto [read, written] = block_io_from_stats(stats);
  return TimeSeriesSample{host_id,
                          container_id,
                          cpu_percent_from_stats(stats),
                          mem_percent_from_stats(stats),
                          capped(received),
                          capped(sent),
                          capped(read),
                          capped(written),
                          now};
}

asio::awaitable<std::expected<std::vector<TimeSeriesSample>, CollectError>> collect_host_samples(
    host_resolver::ResolvedHostContext context, CpuBaselines& baselines, std::shared_ptr<const base::time::Clock> clock,
    alerts::DiagnosticSink sink, async::CancellationToken token) {
  auto client = context.docker();
  if (!client) co_return std::unexpected(CollectError{CollectErrorKind::Engine, error::describe(client.error())});
  auto list_request = running_containers_request();
  auto listing = co_await (*client)->call_json(std::move(list_request), token);
  if (!listing) co_return std::unexpected(CollectError{CollectErrorKind::Docker, docker::describe(listing.error())});
  if (!listing->is_array()) {
    co_return std::unexpected(CollectError{CollectErrorKind::Docker, "the container list is not a JSON array"});
  }

  std::vector<std::string> ids;
  for (const auto& container : *listing) {
    auto id = container.is_object() ? container.find("Id") : container.end();
    if (!container.is_object() || id == container.end() || !id->is_string()) continue;
    ids.push_back(id->get<std::string>());
  }
  auto reading_all = read_all_stats(*client, ids, token);
  auto answers = co_await std::move(reading_all);

  std::vector<std::pair<std::string, ipc::Json>> readings;
  for (std::size_t index = 0; index < ids.size(); ++index) {
    auto& reading = answers[index];
    if (!reading) {
      if (sink) {
        sink(fmt::format("time-series collector: failed to read stats for {}/{}: {}", context.host_id, ids[index],
                         docker::describe(reading.error())),
             "");
      }
      continue;
    }
    if (!reading->is_object()) continue;
    readings.emplace_back(std::move(ids[index]), std::move(*reading));
  }

  baselines.carry(readings);
  std::vector<TimeSeriesSample> samples;
  samples.reserve(readings.size());
  for (const auto& [container_id, reading] : readings) {
    samples.push_back(sample_from_stats(context.host_id, container_id, reading, clock->now()));
  }
  co_return samples;
}

}  // namespace kestrelyn::time_series
