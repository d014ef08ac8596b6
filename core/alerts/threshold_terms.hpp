#pragma once
// What a resource threshold rule measures and how it compares, read from the rule's params.
// Both readers are exact: no trimming, no case folding.

#include <expected>
#include <string_view>

#include "core/alerts/error.hpp"

namespace kestrelyn::alerts {

enum class ThresholdMetric { Cpu, MemPercent };

enum class ThresholdOperator { Greater, GreaterOrEqual };

// "cpu" or "mem_percent"; otherwise Validation "Unsupported resource threshold metric: {}".
std::expected<ThresholdMetric, AlertError> parse_resource_metric(std::string_view text);

// ">" or ">="; otherwise Validation "Unsupported resource threshold operator: {}".
std::expected<ThresholdOperator, AlertError> parse_threshold_operator(std::string_view text);

// The stats_samples_raw column the metric is read from.
std::string_view metric_column(ThresholdMetric metric);

}  // namespace kestrelyn::alerts
