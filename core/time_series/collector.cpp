/*
 * Samples one host: it lists the running containers through the host's Docker client, reads
 * one-shot stats for each, lets the CPU baselines see the whole pass, then turns each reading into
 * a sample with clamped counters. Only a missing engine, a failed list or a list that is not an
 * array fail the call; problems with one container just drop that container.
 */
#include "core/time_series/collector.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"

namespace kestrelyn::time_series {

namespace asio = boost::asio;

namespace {

// Clamps an unsigned counter into the signed column range: 2^64 − 1 becomes 9223372036854775807,
// and smaller values pass unchanged.
std::int64_t capped(std::uint64_t value) {
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(value, most));
}

// all=false limits the list to running containers; the empty filter object applies no filter.
docker::Request running_containers_request() {
  return docker::Request::get({"containers", "json"})
      .with_query("all", "false")
      .with_query("size", "false")
      .with_query("filters", "{}");
}

// stream=false with one-shot=true asks for a single stats object instead of a stream.
docker::Request one_shot_stats_request(const std::string& id) {
  return docker::Request::get({"containers", id, "stats"}).with_query("stream", "false").with_query("one-shot", "true");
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

  std::vector<std::pair<std::string, ipc::Json>> readings;
  for (const auto& container : *listing) {
    // Entries without a string Id are skipped silently, unlike failed stats reads, which go to the
    // sink.
    auto id = container.is_object() ? container.find("Id") : container.end();
    if (!container.is_object() || id == container.end() || !id->is_string()) continue;
    auto container_id = id->get<std::string>();
    auto request = one_shot_stats_request(container_id);
    auto reading = co_await (*client)->call_json(std::move(request), token);
    if (!reading) {
      if (sink) {
        sink(fmt::format("time-series collector: failed to read stats for {}/{}: {}", context.host_id, container_id,
                         docker::describe(reading.error())),
             "");
      }
      continue;
    }
    // A reading that is not a JSON object is dropped without a report.
    if (!reading->is_object()) continue;
    readings.emplace_back(std::move(container_id), std::move(*reading));
  }

  // Runs once over all kept readings before any sample is built, as sample_from_stats expects.
  baselines.carry(readings);
  std::vector<TimeSeriesSample> samples;
  samples.reserve(readings.size());
  for (const auto& [container_id, reading] : readings) {
    // now() is read per sample, so the samples of one pass may carry slightly different stamps.
    samples.push_back(sample_from_stats(context.host_id, container_id, reading, clock->now()));
  }
  co_return samples;
}

}  // namespace kestrelyn::time_series
