/*
 * Number and text formats shared by the readable tables: byte sizes, latencies, short ids, image
 * references, Kubernetes scopes and service ports. integer_value is the single gate for JSON
 * integers; it turns any non-integer, and any unsigned value above the signed 64-bit maximum, into
 * nothing. format_bytes and format_latency share the one-decimal snprintf rounding.
 */
#include "cli/output/format.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "cli/output/output.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::cli::output {

namespace {

// One digit after the point, rounded on the double's exact value with ties to even, as the C
// library does.
std::string one_decimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

}  // namespace

std::optional<std::int64_t> integer_value(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    // Such a value would not fit the signed cast, so it is treated as no integer.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::string format_bytes(std::int64_t bytes) {
  if (bytes < 0) return "-";
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  constexpr double step = 1.0 / 1024.0;
  // Example: 1536 bytes gives a quotient of 1.5 and the unit stays KiB, so the text is "1.5 KiB".
  // The loop stops at TiB, so larger counts stay in TiB above 1024.
  double quotient = static_cast<double>(bytes) * step;
  std::size_t unit = 0;
  // The unit is chosen before rounding, so 1048575 bytes read 1024.0 KiB.
  while (quotient >= 1024.0 && unit + 1 < std::size(units)) {
    quotient *= step;
    ++unit;
  }
  return one_decimal(quotient) + " " + units[unit];
}

std::string format_latency(std::optional<double> milliseconds) {
  if (!milliseconds) return "-";
  // A negative or NaN value means the probe timed out. Example: 12.34 gives "12.3 ms".
  if (std::isnan(*milliseconds) || *milliseconds < 0) return "timeout";
  return one_decimal(*milliseconds) + " ms";
}

std::string short_id(std::string id) {
  if (id.empty()) return "-";
  return std::string(base::text::first_chars(id, 12));
}

std::pair<std::string, std::string> split_repo_tag(std::string reference) {
  // A colon before the last "/" belongs to a registry's port (localhost:5000/app), not a tag.
  auto colon = reference.rfind(':');
  auto slash = reference.rfind('/');
  if (colon == std::string::npos || (slash != std::string::npos && colon < slash)) {
    return {std::move(reference), "<none>"};
  }
  return {reference.substr(0, colon), reference.substr(colon + 1)};
}

std::string namespaced_scope(const nlohmann::json& row) {
  if (!row.is_object()) return "-";
  auto member = row.find("namespaced");
  if (member == row.end() || !member->is_boolean()) return "-";
  return member->get<bool>() ? "Namespaced" : "Cluster";
}

std::string format_service_ports(const nlohmann::json& ports) {
  if (!ports.is_array() || ports.empty()) return "-";
  std::string text;
  for (const auto& element : ports) {
    if (!text.empty()) text += ", ";
    // An element that is not an object, or lacks a usable port or protocol, shows as "0/-". Every
    // element therefore keeps its place in the list.
    std::int64_t port = 0;
    std::string protocol = "-";
    if (element.is_object()) {
      if (auto found = element.find("port"); found != element.end()) {
        port = integer_value(*found).value_or(0);
      }
      if (auto found = element.find("protocol"); found != element.end() && found->is_string()) {
        protocol = found->get<std::string>();
      }
    }
    text += std::to_string(port) + "/" + protocol;
  }
  return text;
}

}  // namespace kestrelyn::cli::output
