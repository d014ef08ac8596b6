/*
 * Maps each volume subcommand onto one daemon procedure. Each builds its params record and hands
 * it to call::run_and_print with the host and pretty flag, which makes the call and prints the
 * answer. Create and prune first parse their repeated options into maps and return a parse error
 * before any call is made. Only remove and prune pass yes on.
 */
#include "cli/commands/volume.hpp"

#include "cli/commands/call.hpp"
#include "cli/commands/key_value.hpp"
#include "ipc-types/volume/create_volume_params.hpp"
#include "ipc-types/volume/inspect_volume_params.hpp"
#include "ipc-types/volume/list_volume_params.hpp"
#include "ipc-types/volume/prune_volume_params.hpp"
#include "ipc-types/volume/remove_volume_params.hpp"

namespace kestrelyn::cli::commands::volume {

Result list(output::Output& out, Host host, bool pretty) {
  return call::run_and_print(out, "list_volumes", ipc::ListVolumeParams{}, std::move(host), pretty);
}

Result inspect(output::Output& out, std::string name, Host host, bool pretty) {
  return call::run_and_print(out, "inspect_volume", ipc::InspectVolumeParams{std::move(name)},
                        std::move(host), pretty);
}

Result create(output::Output& out, std::string name, std::optional<std::string> driver,
              std::vector<std::string> driver_opt, std::vector<std::string> label, Host host,
              bool pretty) {
  // Driver options are parsed before labels, so when both are malformed only the driver-option
  // error is reported.
  auto driver_opts = parse_string_map(driver_opt);
  if (!driver_opts) return std::unexpected(driver_opts.error());
  auto labels = parse_string_map(label);
  if (!labels) return std::unexpected(labels.error());
  ipc::CreateVolumeParams params{std::move(name), std::move(driver), std::move(*driver_opts),
                                 std::move(*labels)};
  return call::run_and_print(out, "create_volume", params, std::move(host), pretty);
}

Result remove(output::Output& out, std::string name, std::optional<bool> force, Host host, bool yes,
              bool pretty) {
  // force is passed as given, left unset when the flag was absent.
  ipc::RemoveVolumeParams params{std::move(name), ipc::RemoveVolumeConfig{force}};
  return call::run_and_print(out, "remove_volume", params, std::move(host), pretty, yes);
}

Result prune(output::Output& out, std::vector<std::string> filter, Host host, bool yes,
             bool pretty) {
  // Filters go through parse_filter_map, not the parse_string_map used by create.
  auto filters = parse_filter_map(filter);
  if (!filters) return std::unexpected(filters.error());
  ipc::PruneVolumeParams params{ipc::PruneVolumeOptions{std::move(*filters)}};
  return call::run_and_print(out, "prune_volumes", params, std::move(host), pretty, yes);
}

}  // namespace kestrelyn::cli::commands::volume
