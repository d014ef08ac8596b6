#pragma once
// One resource sample of every running container of one host, from one one-shot stats reading
// per container.

#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/alerts/diagnostics.hpp"
#include "core/async/cancellation.hpp"
#include "core/host_resolver/resolve.hpp"
#include "base/time/clock.hpp"
#include "core/time_series/sample.hpp"
#include "core/time_series/stats_reading.hpp"
#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::time_series {

enum class CollectErrorKind { Docker, Engine };

struct CollectError {
  CollectErrorKind kind{CollectErrorKind::Docker};
  std::string text;
};

// "docker: {}" or "engine: {}".
std::string describe(const CollectError& error);

// The sample of one reading (after CpuBaselines::carry), stamped `now`.
TimeSeriesSample sample_from_stats(const std::string& host_id, const std::string& container_id,
                                   const ipc::Json& stats, ipc::UtcTime now);

// In the order of the engine's list. A container whose reading fails is left out (and reported);
// a host whose list fails, or that has no Docker engine, fails whole. Renews `baselines`.
boost::asio::awaitable<std::expected<std::vector<TimeSeriesSample>, CollectError>> collect_host_samples(
    host_resolver::ResolvedHostContext context, CpuBaselines& baselines, std::shared_ptr<const base::time::Clock> clock,
    alerts::DiagnosticSink sink, async::CancellationToken token);

}  // namespace kestrelyn::time_series
