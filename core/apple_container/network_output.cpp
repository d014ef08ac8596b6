/*
 * Reads the tool's network JSON and maps each network to an Engine API Network record. parse_list
 * applies map_network to every entry read_networks returns, in the tool's order, and stops only on
 * a read error.
 */
#include "core/apple_container/network_output.hpp"

#include "core/apple_container/tool_json.hpp"

namespace kestrelyn::apple_container::network {

using ipc::Json;

std::expected<std::vector<AcNetwork>, error::AppleContainerError> read_networks(std::string_view output) {
  return read_tool_json<std::vector<AcNetwork>>(output);
}

Json map_network(const AcNetwork& network) {
  const auto& config = network.configuration;
  Json record = Json::object();
  record["Name"] = config.name;
  // The name serves as Id too, the same value create returns.
  record["Id"] = config.name;
  record["Scope"] = "local";
  // mode takes precedence over plugin; when neither is present, Driver is left out.
  if (config.mode) {
    record["Driver"] = *config.mode;
  } else if (config.plugin) {
    record["Driver"] = *config.plugin;
  }
  // Internal is true only when mode is exactly "hostOnly"; a missing mode gives false.
  record["Internal"] = config.mode && *config.mode == "hostOnly";
  record["Options"] = Json(config.options);
  record["Labels"] = Json(config.labels);
  return record;
}

std::expected<Json, error::AppleContainerError> parse_list(std::string_view output) {
  auto networks = read_networks(output);
  if (!networks) return std::unexpected(std::move(networks).error());
  Json list = Json::array();
  for (const auto& network : *networks) list.push_back(map_network(network));
  return list;
}

}  // namespace kestrelyn::apple_container::network
