#pragma once
// Resource quantities of the metrics API and of node allocatable amounts.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrelyn::k8s::metrics {

// "16318204Ki", "1Gi", "512M", "1000"; integers only.
std::optional<std::int64_t> parse_memory_to_bytes(std::string_view text);
// "250m", "2", "0.5", "1500000n", "2500u".
std::optional<std::int64_t> parse_cpu_to_millicores(std::string_view text);

}  // namespace kestrelyn::k8s::metrics
