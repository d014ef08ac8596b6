/*
 * Converts published ports between the engine's PortBindings JSON object, keyed like "8080/tcp",
 * and flat PortMapping rows. Reading parses both ports with port_number, which accepts only
 * decimal 1 to 65535, and skips any entry that fails. Writing skips rows with a zero port. Both
 * directions spell protocols through normalize_port_protocol, so keys and rows agree.
 */
#include "core/backup/ports.hpp"

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "base/text/unicode_space.hpp"

namespace kestrelyn::backup::ports {

namespace {

// 1 to 65535 in decimal with an optional leading "+".
std::optional<std::uint16_t> port_number(std::string_view text) {
  // Only one plus sign is stripped: "+80" gives 80 and "++80" is rejected.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after every digit, so "9999999999" stops at the fifth digit (99999) long before the
    // 32-bit value could overflow.
    if (value > 65535) return std::nullopt;
  }
  // Leading zeros are accepted: "080" gives 80, but "0" and "000" are rejected.
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string normalize_port_protocol(std::string_view protocol) {
  std::string trimmed(base::text::trim_unicode_space(protocol));
  if (trimmed.empty()) return "tcp";
  for (auto& c : trimmed) {
    // ASCII-only lowering: "TCP" becomes "tcp", and other bytes stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return trimmed;
}

std::vector<ipc::PortMapping> preview_port_mappings_from_host_config(const ipc::Json& bindings) {
  std::vector<ipc::PortMapping> rows;
  if (!bindings.is_object()) return rows;
  for (const auto& [key, value] : bindings.items()) {
    std::string_view key_view = key;
    auto slash = key_view.find('/');
    auto port = port_number(key_view.substr(0, slash));
    if (!port) continue;
    // A key without a slash, such as "80", means tcp; "80/" leaves an empty protocol, which
    // normalize also turns into tcp.
    std::string protocol =
        slash == std::string_view::npos ? "tcp" : normalize_port_protocol(key_view.substr(slash + 1));
    if (!value.is_array()) continue;
    for (const auto& binding : value) {
      if (!binding.is_object()) continue;
      auto host_port = binding.find("HostPort");
      if (host_port == binding.end() || !host_port->is_string()) continue;
      auto number = port_number(host_port->get_ref<const std::string&>());
      if (!number) continue;
      auto host_ip = binding.find("HostIp");
      ipc::PortMapping row;
      // A missing or non-string HostIp becomes an empty address rather than dropping the binding.
      row.host_ip = host_ip != binding.end() && host_ip->is_string() ? host_ip->get<std::string>() : "";
      row.host_port = *number;
      row.container_port = *port;
      row.protocol = protocol;
      rows.push_back(std::move(row));
    }
  }
  // Compares the whole tuple; stable_sort keeps exact duplicates in JSON iteration order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return std::tie(a.container_port, a.protocol, a.host_port, a.host_ip) <
           std::tie(b.container_port, b.protocol, b.host_port, b.host_ip);
  });
  return rows;
}

std::optional<ipc::Json> restore_port_bindings_from_mappings(
    const std::vector<ipc::PortMapping>& mappings) {
  ipc::Json map = ipc::Json::object();
  for (const auto& mapping : mappings) {
    if (mapping.host_port == 0 || mapping.container_port == 0) continue;
    auto key = std::to_string(mapping.container_port) + "/" + normalize_port_protocol(mapping.protocol);
    // operator[] creates the array on first use, so rows sharing a port and protocol collect under
    // one key in input order.
    map[key].push_back({{"HostIp", mapping.host_ip}, {"HostPort", std::to_string(mapping.host_port)}});
  }
  if (map.empty()) return std::nullopt;
  return map;
}

}  // namespace kestrelyn::backup::ports
