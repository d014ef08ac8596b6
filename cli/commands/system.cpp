/*
 * Implements the system commands. df, info and prune are procedure calls through
 * call::run_and_print. ping instead posts to the daemon's own ping route and reshapes the bare
 * number it answers into an object that also holds the address. Only prune passes yes, because
 * system_prune is destructive.
 */
#include "cli/commands/system.hpp"

#include "cli/client/call_client.hpp"
#include "cli/commands/call.hpp"
#include "ipc-types/system/docker_info_params.hpp"
#include "ipc-types/system/system_df_params.hpp"
#include "ipc-types/system/system_prune_params.hpp"

namespace kestrelyn::cli::commands::system {

Result df(output::Output& out, Host host, bool pretty) {
  return call::run_and_print(out, "system_df", ipc::SystemDfParams{}, std::move(host), pretty);
}

Result info(output::Output& out, Host host, bool pretty) {
  return call::run_and_print(out, "docker_info", ipc::DockerInfoParams{}, std::move(host), pretty);
}

Result prune(output::Output& out, std::optional<bool> containers, std::optional<bool> images,
             std::optional<bool> networks, std::optional<bool> volumes,
             std::optional<bool> build_cache, Host host, bool yes, bool pretty) {
  // Each prune category stays optional, so only the categories given on the command line are set.
  ipc::SystemPruneParams params{containers, images, networks, volumes, build_cache};
  return call::run_and_print(out, "system_prune", params, std::move(host), pretty, yes);
}

nlohmann::json wrap_ping_result(std::string address, double latency_ms) {
  nlohmann::json result = nlohmann::json::object();
  result["address"] = std::move(address);
  result["latencyMs"] = latency_ms;
  return result;
}

std::expected<double, error::CliError> ping_latency(const nlohmann::json& answer) {
  // Integers pass as well: an answer of 12 becomes 12.0 milliseconds, while a string such as "12"
  // fails.
  if (!answer.is_number()) {
    return std::unexpected(error::CliError::other("expected f64 ping response"));
  }
  return answer.get<double>();
}

Result ping(output::Output& out, std::string address, bool pretty) {
  // The daemon's own route, not a procedure call: no host, no confirmation, no call body.
  nlohmann::json body = nlohmann::json::object();
  // address is copied here rather than moved, because it is moved into the printed result later.
  body["address"] = address;
  auto answer = client::post_json("/v1/system/ping", body, std::nullopt);
  if (!answer) return std::unexpected(answer.error());
  auto latency = ping_latency(*answer);
  if (!latency) return std::unexpected(latency.error());
  // Printing happens only after both checks pass, so a failed ping writes nothing to out.
  out.print_value(wrap_ping_result(std::move(address), *latency), pretty);
  return {};
}

}  // namespace kestrelyn::cli::commands::system
