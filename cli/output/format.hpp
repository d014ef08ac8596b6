#pragma once
// The small value formats every readable rendering shares. None of them fails: unexpected input
// gives a fixed fallback text.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace kestrelyn::cli::output {

// "1023 B", "1.5 KiB" ... "2048.0 TiB" (base 1024, one decimal); "-" for a negative count.
std::string format_bytes(std::int64_t bytes);

// "12.3 ms"; "-" without a value; "timeout" for a negative value or NaN.
std::string format_latency(std::optional<double> milliseconds);

// The first 12 characters, or "-" for an empty text. No prefix is removed.
std::string short_id(std::string id);

// Repository and tag around the last ":" after the last "/"; without such a ":" the tag is
// "<none>".
std::pair<std::string, std::string> split_repo_tag(std::string reference);

// "Namespaced", "Cluster" or "-" from the member "namespaced".
std::string namespaced_scope(const nlohmann::json& row);

// "80/TCP, 53/UDP"; "-" for anything but a non-empty array.
std::string format_service_ports(const nlohmann::json& ports);

// The member's value when it is a JSON integer within the signed 64-bit range.
std::optional<std::int64_t> integer_value(const nlohmann::json& value);

}  // namespace kestrelyn::cli::output
