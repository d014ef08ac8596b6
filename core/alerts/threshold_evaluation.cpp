/*
 * Decides, from stored metric points, whether a resource threshold rule holds for a container. It
 * derives a tolerance from the sampling interval and checks that the points leave no hole longer
 * than that across the window. It then tests every value against the threshold, and matches a
 * container to the rule's scope by id or by compose project. The functions share no state; the
 * handler runs the scope test, then coverage with a tolerance computed once per handler, then the
 * value test.
 */
#include "core/alerts/threshold_evaluation.hpp"

#include <algorithm>
#include <cstdint>

namespace kestrelyn::alerts {

namespace {

constexpr std::chrono::nanoseconds kMinimumTolerance = std::chrono::seconds(10);

// Exact, case-sensitive comparison against each target in turn.
bool is_target(const ipc::AlertRuleRecord& rule, const std::string& value) {
  return std::find(rule.target_ids.begin(), rule.target_ids.end(), value) != rule.target_ids.end();
}

}  // namespace

std::chrono::nanoseconds coverage_tolerance(std::chrono::nanoseconds sample_interval) {
  // Doubling anything above half the maximum would overflow, so such intervals saturate at the
  // maximum. For a 3 s interval the result is max(10 s, 6 s) = 10 s; for 30 s it is 60 s.
  if (sample_interval > std::chrono::nanoseconds::max() / 2) return std::chrono::nanoseconds::max();
  return std::max(kMinimumTolerance, 2 * sample_interval);
}

bool evaluate_resource_threshold(const ipc::ResourceThresholdParams& params, const std::vector<double>& values) {
  // all_of over no values is true, so without this guard an empty window would count as a breach.
  if (values.empty()) return false;
  if (params.comparison == ">") {
    return std::all_of(values.begin(), values.end(), [&](double value) { return value > params.threshold; });
  }
  if (params.comparison == ">=") {
    return std::all_of(values.begin(), values.end(), [&](double value) { return value >= params.threshold; });
  }
  return false;
}

bool has_continuous_sample_coverage(const std::vector<MetricPoint>& points, ipc::UtcTime start, ipc::UtcTime end,
                                    std::chrono::nanoseconds tolerance) {
  if (points.empty()) return false;
  std::vector<ipc::UtcTime> times;
  times.reserve(points.size());
  for (const auto& point : points) times.push_back(point.ts);
  // The loop below compares neighbours only, which needs the instants in order.
  std::sort(times.begin(), times.end());
  // A point before the start or after the end leaves no hole. A start pushed to the edge of the
  // instants' range (a window longer than history) is further from any sample than the counts
  // can hold: such a gap is too large.
  auto gap_too_large = [&](ipc::UtcTime earlier, ipc::UtcTime later) {
    if (later <= earlier) return false;
    std::int64_t gap = 0;
    if (__builtin_sub_overflow(later.time_since_epoch().count(), earlier.time_since_epoch().count(), &gap)) return true;
    return gap > tolerance.count();
  };
  // Example with tolerance 10 s, start 0, points at 5, 14 and 23 s and end 30 s: the gaps 5, 9, 9
  // and 7 all pass. With the end at 34 s the last gap is 11 s and coverage fails.
  if (gap_too_large(start, times.front())) return false;
  if (gap_too_large(times.back(), end)) return false;
  for (std::size_t i = 1; i < times.size(); ++i) {
    if (gap_too_large(times[i - 1], times[i])) return false;
  }
  return true;
}

bool sample_matches_scope(const ipc::AlertRuleRecord& rule, const std::string& container_id,
                          const ComposeProjects& projects) {
  switch (rule.scope) {
    case ipc::AlertScope::AllContainers: return true;
    case ipc::AlertScope::ComposeProject: {
      auto project = projects.find(container_id);
      return project != projects.end() && is_target(rule, project->second);
    }
    case ipc::AlertScope::ContainerIds: return is_target(rule, container_id);
  }
  // Reached only for a scope value outside the three cases.
  return false;
}

}  // namespace kestrelyn::alerts
