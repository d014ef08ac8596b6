/*
 * Turns one container stats JSON into CPU, memory, network and block I/O figures. Every field is
 * read defensively: a missing, wrongly typed or negative counter counts as absent, and sums
 * saturate instead of wrapping. CPU prefers the wall-clock delta between "preread" and "read".
 * CpuBaselines::carry writes those earlier fields from the previous pass into each reading, so
 * one-shot readings also have a delta.
 */
#include "core/time_series/stats_reading.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/time/rfc3339.hpp"

namespace kestrelyn::time_series {

namespace {

// Upper bound of the elapsed time accepted by the wall-clock CPU figure.
constexpr std::int64_t kOneHourNanos = 3'600'000'000'000;

// Gives null for a non-object as well, so chained lookups through arrays, strings or nulls stop
// without throwing.
const ipc::Json* member(const ipc::Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A counter as an unsigned number; absent or of another type counts as none.
std::optional<std::uint64_t> counter(const ipc::Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // Unsigned values were taken above; here only signed ones remain, and negatives are dropped.
  if (value->is_number_integer()) {
    auto signed_value = value->get<std::int64_t>();
    if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
  }
  return std::nullopt;
}

// Any missing level gives 0.
std::uint64_t total_usage(const ipc::Json& stats, const char* group) {
  const auto* cpu = member(stats, group);
  const auto* usage = cpu ? member(*cpu, "cpu_usage") : nullptr;
  return counter(usage ? member(*usage, "total_usage") : nullptr).value_or(0);
}

std::optional<std::uint64_t> group_counter(const ipc::Json& stats, const char* group, const char* key) {
  const auto* cpu = member(stats, group);
  return counter(cpu ? member(*cpu, key) : nullptr);
}

std::optional<std::int64_t> nanos_of(const ipc::Json& stats, const char* key) {
  const auto* text = member(stats, key);
  if (text == nullptr || !text->is_string()) return std::nullopt;
  auto instant = time::parse_rfc3339(text->get<std::string>());
  if (!instant) return std::nullopt;
  std::int64_t nanos = 0;
  // Instants outside the int64 nanosecond range, about 292 years either side of 1970, give
  // nothing.
  if (__builtin_mul_overflow(instant->unix_seconds, std::int64_t{1'000'000'000}, &nanos)) return std::nullopt;
  if (__builtin_add_overflow(nanos, static_cast<std::int64_t>(instant->nanoseconds), &nanos)) return std::nullopt;
  return nanos;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::uint64_t>::max();
  return sum;
}

}  // namespace

std::optional<double> cpu_percent_wall_clock(const ipc::Json& stats) {
  auto read = nanos_of(stats, "read");
  auto preread = nanos_of(stats, "preread");
  if (!read || !preread) return std::nullopt;
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(*read, *preread, &elapsed)) return std::nullopt;
  // A reading carried with its own counters has preread equal to read, so elapsed is 0 and the
  // fallback is used.
  if (elapsed < 1 || elapsed > kOneHourNanos) return std::nullopt;
  auto now = total_usage(stats, "cpu_stats");
  auto before = total_usage(stats, "precpu_stats");
  // A counter that went backwards gives a delta of 0 instead of wrapping.
  std::uint64_t delta = now > before ? now - before : 0;
  // Example: 5e8 ns of CPU over an elapsed 1e9 ns gives 50; two busy CPUs give 200.
  return static_cast<double>(delta) / static_cast<double>(elapsed) * 100.0;
}

double cpu_percent_from_stats(const ipc::Json& stats) {
  if (auto wall = cpu_percent_wall_clock(stats)) return *wall;
  auto now = total_usage(stats, "cpu_stats");
  auto before = total_usage(stats, "precpu_stats");
  auto system_now = group_counter(stats, "cpu_stats", "system_cpu_usage").value_or(0);
  auto system_before = group_counter(stats, "precpu_stats", "system_cpu_usage").value_or(0);
  // Example: a usage delta of 2e8 against a system delta of 4e9 with 4 online CPUs gives 2e8 / 4e9
  // × 4 × 100 = 20.
  if (now <= before || system_now <= system_before) return 0.0;
  auto cpus = group_counter(stats, "cpu_stats", "online_cpus");
  // A missing online_cpus counts as one CPU.
  double online = cpus ? static_cast<double>(*cpus) : 1.0;
  return static_cast<double>(now - before) / static_cast<double>(system_now - system_before) * online * 100.0;
}

double mem_percent_from_stats(const ipc::Json& stats) {
  const auto* memory = member(stats, "memory_stats");
  if (memory == nullptr) return 0.0;
  auto limit = counter(member(*memory, "limit"));
  if (!limit || *limit == 0) return 0.0;
  auto usage = counter(member(*memory, "usage")).value_or(0);
  // Example: a usage of 256 MiB against a limit of 1 GiB gives 25.
  return static_cast<double>(usage) / static_cast<double>(*limit) * 100.0;
}

std::pair<std::uint64_t, std::uint64_t> network_io_from_stats(const ipc::Json& stats) {
  std::pair<std::uint64_t, std::uint64_t> sums{0, 0};
  const auto* networks = member(stats, "networks");
  if (networks == nullptr || !networks->is_object()) return sums;
  // Networks are summed by entry; an entry that is not an object adds 0.
  for (const auto& [name, network] : networks->items()) {
    sums.first = saturating_add(sums.first, counter(member(network, "rx_bytes")).value_or(0));
    sums.second = saturating_add(sums.second, counter(member(network, "tx_bytes")).value_or(0));
  }
  return sums;
}

std::pair<std::uint64_t, std::uint64_t> block_io_from_stats(const ipc::Json& stats) {
  std::pair<std::uint64_t, std::uint64_t> sums{0, 0};
  const auto* blkio = member(stats, "blkio_stats");
  const auto* entries = blkio ? member(*blkio, "io_service_bytes_recursive") : nullptr;
  if (entries == nullptr || !entries->is_array()) return sums;
  for (const auto& entry : *entries) {
    const auto* op = member(entry, "op");
    // Entries without a string op are skipped; other ops, such as totals, are ignored.
    if (op == nullptr || !op->is_string()) continue;
    auto name = op->get<std::string>();
    auto value = counter(member(entry, "value")).value_or(0);
    if (name == "read" || name == "Read") sums.first = saturating_add(sums.first, value);
    if (name == "write" || name == "Write") sums.second = saturating_add(sums.second, value);
  }
  return sums;
}

void CpuBaselines::carry(std::vector<std::pair<std::string, ipc::Json>>& readings) {
  // Built afresh each pass, so only containers present in these readings keep a baseline.
  std::map<std::string, CpuBaseline> next;
  for (auto& [id, reading] : readings) {
    // Readings that are not objects get no previous fields and keep no baseline.
    if (!reading.is_object()) continue;
    auto cpu_stats = reading.contains("cpu_stats") ? reading["cpu_stats"] : ipc::Json::object();
    auto read = reading.contains("read") ? reading["read"] : ipc::Json();
    auto old = baselines_.find(id);
    // The old counters are wrapped in an object so total_usage can read them. They are used only
    // when their total does not exceed the current one.
    bool usable = old != baselines_.end() &&
                  total_usage(ipc::Json{{"cpu_stats", old->second.cpu_stats}}, "cpu_stats") <=
                      total_usage(reading, "cpu_stats");
    if (usable) {
      reading["precpu_stats"] = old->second.cpu_stats;
      reading["preread"] = old->second.read;
    } else {
      // The reading's own counters make both CPU deltas zero, so this pass reports 0.
      reading["precpu_stats"] = cpu_stats;
      reading["preread"] = read;
    }
    // What is stored is this reading's own cpu_stats and read, copied before precpu_stats was
    // written; a reading without cpu_stats stores an empty object.
    next[id] = CpuBaseline{std::move(cpu_stats), std::move(read)};
  }
  baselines_ = std::move(next);
}

}  // namespace kestrelyn::time_series
