/*
 * Maps the text names in a threshold rule's params to enums, and a metric to the column its values
 * are stored in. Unknown names become validation errors that quote the text as given.
 */
#include "core/alerts/threshold_terms.hpp"

#include <string>

namespace kestrelyn::alerts {

std::expected<ThresholdMetric, AlertError> parse_resource_metric(std::string_view text) {
  if (text == "cpu") return ThresholdMetric::Cpu;
  if (text == "mem_percent") return ThresholdMetric::MemPercent;
  return std::unexpected(AlertError::validation("Unsupported resource threshold metric: " + std::string(text)));
}

std::expected<ThresholdOperator, AlertError> parse_threshold_operator(std::string_view text) {
  if (text == ">") return ThresholdOperator::Greater;
  if (text == ">=") return ThresholdOperator::GreaterOrEqual;
  return std::unexpected(AlertError::validation("Unsupported resource threshold operator: " + std::string(text)));
}

std::string_view metric_column(ThresholdMetric metric) {
  // Any metric other than Cpu reads mem_percent.
  return metric == ThresholdMetric::Cpu ? "cpu_percent" : "mem_percent";
}

}  // namespace kestrelyn::alerts
