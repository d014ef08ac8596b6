#pragma once
// Whether the recent samples of a container breach a resource threshold rule: every value on
// the breaching side, and samples that cover the whole window without a hole.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/alerts/repository.hpp"
#include "ipc-types/alerts/alert_rule.hpp"
#include "ipc-types/alerts/rule_params.hpp"
#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::alerts {

// Container id → compose project, for the containers of one host that carry the label.
using ComposeProjects = std::map<std::string, std::string>;

// The largest hole between samples (and at both ends of the window) that still counts as
// covered: 10 s, or twice the sampling interval when that is longer, so that a rule can fire
// whatever interval the sampler runs at.
std::chrono::nanoseconds coverage_tolerance(std::chrono::nanoseconds sample_interval);

// Every value strictly above (">") or at least (">=") the threshold; false for no values, any
// other operator, or a value that is not a number.
bool evaluate_resource_threshold(const ipc::ResourceThresholdParams& params, const std::vector<double>& values);

// Some points; the first at most `tolerance` after `start`, `end` at most `tolerance` after
// the last, and no two neighbours further apart. Exactly `tolerance` still counts.
bool has_continuous_sample_coverage(const std::vector<MetricPoint>& points, ipc::UtcTime start, ipc::UtcTime end,
                                    std::chrono::nanoseconds tolerance);

// All containers; else the container's compose project, or its id, is one of the targets.
bool sample_matches_scope(const ipc::AlertRuleRecord& rule, const std::string& container_id,
                          const ComposeProjects& projects);

}  // namespace kestrelyn::alerts
