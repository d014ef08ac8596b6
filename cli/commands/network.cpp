/*
 * Implements the network commands by packing each command's arguments into its ipc parameter type
 * and handing it, with the procedure name, host and pretty flag, to call::run_and_print. Only
 * create does any local work first: its option and label lists become maps, so a malformed entry
 * fails before anything is sent. Only remove passes yes, matching remove_network's place among the
 * destructive procedures.
 */
#include "cli/commands/network.hpp"

#include "cli/commands/call.hpp"
#include "cli/commands/key_value.hpp"
#include "ipc-types/network/connect_network_params.hpp"
#include "ipc-types/network/create_network_params.hpp"
#include "ipc-types/network/disconnect_network_params.hpp"
#include "ipc-types/network/list_network_params.hpp"
#include "ipc-types/network/network_id_params.hpp"

namespace kestrelyn::cli::commands::network {

Result list(output::Output& out, Host host, bool pretty) {
  return call::run_and_print(out, "list_networks", ipc::ListNetworkParams{}, std::move(host), pretty);
}

Result inspect(output::Output& out, std::string id, Host host, bool pretty) {
  return call::run_and_print(out, "inspect_network", ipc::InspectNetworkParams{std::move(id)},
                        std::move(host), pretty);
}

Result create(output::Output& out, std::string name, std::optional<std::string> driver,
              std::optional<bool> internal, std::optional<bool> attachable,
              std::optional<bool> ingress, std::optional<bool> enable_ipv6,
              std::vector<std::string> option, std::vector<std::string> label, Host host,
              bool pretty) {
  // Options before labels: the first malformed entry of the two lists is the one reported.
  auto options = parse_string_map(option);
  if (!options) return std::unexpected(options.error());
  auto labels = parse_string_map(label);
  if (!labels) return std::unexpected(labels.error());
  ipc::CreateNetworkParams params;
  params.name = std::move(name);
  params.driver = std::move(driver);
  // The four booleans stay optional, so a flag that was not given is left unset rather than sent
  // as false.
  params.internal = internal;
  params.attachable = attachable;
  params.ingress = ingress;
  params.enable_ipv6 = enable_ipv6;
  // The dereference unwraps the expected, not the optional, so with no --option entries an empty
  // optional is stored rather than an empty map.
  params.options = std::move(*options);
  params.labels = std::move(*labels);
  return call::run_and_print(out, "create_network", params, std::move(host), pretty);
}

Result remove(output::Output& out, std::string id, Host host, bool yes, bool pretty) {
  // yes is forwarded only here, since remove_network is the one destructive procedure among these
  // commands.
  return call::run_and_print(out, "remove_network", ipc::RemoveNetworkParams{std::move(id)},
                        std::move(host), pretty, yes);
}

Result connect(output::Output& out, std::string id, std::string container, Host host,
               bool pretty) {
  // The second member of ConnectNetworkConfig is always nullopt: connect has no argument to set
  // it.
  ipc::ConnectNetworkParams params{std::move(id),
                                   ipc::ConnectNetworkConfig{std::move(container), std::nullopt}};
  return call::run_and_print(out, "connect_container_to_network", params, std::move(host), pretty);
}

Result disconnect(output::Output& out, std::string id, std::string container,
                  std::optional<bool> force, Host host, bool pretty) {
  // force is passed through as given, unset when the flag was absent.
  ipc::DisconnectNetworkParams params{std::move(id),
                                      ipc::DisconnectNetworkConfig{std::move(container), force}};
  return call::run_and_print(out, "disconnect_container_from_network", params, std::move(host), pretty);
}

}  // namespace kestrelyn::cli::commands::network
