/*
 * Handlers for the compose commands, each turning parsed arguments into one daemon procedure call
 * or, for pull, a progress stream. Five of them first pass their shared project arguments through
 * global_options, which can fail only while making the working directory absolute; on that failure
 * nothing is sent. restart, stop and start share one template that differs only in the parameter
 * type and procedure name. deploy reads the compose file on the client and sends its text, and
 * remove is the only handler that forwards the yes flag.
 */
#include "cli/commands/compose.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "cli/commands/call.hpp"
#include "cli/commands/key_value.hpp"
#include "cli/commands/run_async.hpp"
#include "cli/stream/progress.hpp"
#include "base/text/utf8.hpp"
#include "ipc-types/compose/compose_remove_params.hpp"
#include "ipc-types/compose/compose_service_params.hpp"
#include "ipc-types/compose/compose_up_params.hpp"
#include "ipc-types/compose/deploy_compose_stack_params.hpp"
#include "ipc-types/compose/list_compose_projects_params.hpp"

namespace kestrelyn::cli::commands::compose {

using error::CliError;

// Moves every field across unchanged except working_dir; for example, --working-dir app given from
// /srv becomes /srv/app.
std::expected<ipc::ComposeGlobalOptions, CliError> global_options(ComposeGlobalCommandArgs args) {
  ipc::ComposeGlobalOptions options;
  options.project_name = std::move(args.project_name);
  if (args.working_dir) {
    // The compose tool runs where the daemon runs; a relative directory means the user's.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(*args.working_dir, ec);
    // The error_code overload turns a failure to read the current directory into an io error
    // instead of an exception.
    if (ec) return std::unexpected(CliError::io(ec.message()));
    options.working_dir = absolute.string();
  }
  options.config_files = std::move(args.config_files);
  options.env_file = std::move(args.env_file);
  options.profile = std::move(args.profile);
  options.progress = std::move(args.progress);
  options.dry_run = args.dry_run;
  return options;
}

std::expected<std::string, CliError> read_compose_file(const std::string& path) {
  // Binary mode keeps the bytes exactly as stored, with no newline translation.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::unexpected(CliError::io(fmt::format("cannot read compose file {}", path)));
  }
  std::ostringstream content;
  // Streaming rdbuf copies the whole file in one step; bad() then catches a read error during the
  // copy, which the open check above cannot see.
  content << file.rdbuf();
  if (file.bad()) {
    return std::unexpected(CliError::io(fmt::format("cannot read compose file {}", path)));
  }
  auto text = std::move(content).str();
  // The encoding is checked locally, so a binary or mis-encoded file fails before any call is
  // made.
  if (!base::text::is_valid_utf8(text)) {
    return std::unexpected(CliError::io(fmt::format("compose file {} is not UTF-8 text", path)));
  }
  return text;
}

// list takes no project options, so global_options is not involved.
Result list(output::Output& out, Host host, bool pretty) {
  return call::run_and_print(out, "list_compose_projects", ipc::ListComposeProjectsParams{},
                        std::move(host), pretty);
}

// pull streams progress instead of printing a single answer, which is why it has no pretty flag
// and runs through run_async.
Result pull(output::Output& out, ComposePullCommand command, Host host) {
  auto options = global_options(std::move(command.global));
  if (!options) return std::unexpected(options.error());
  ipc::ComposePullParams params{std::move(*options), std::move(command.service)};
  const bool json = command.json;
  // When the lambda runs it moves params and host out of this frame, so neither is usable here
  // afterwards.
  return run_async([&] { return stream::progress::compose_pull(std::move(params), std::move(host), json, out); });
}

Result up(output::Output& out, ComposeGlobalCommandArgs global, std::optional<bool> detach,
          Host host, bool pretty) {
  auto options = global_options(std::move(global));
  if (!options) return std::unexpected(options.error());
  // detach stays optional, so an unset flag travels as absent rather than as false.
  ipc::ComposeUpParams params{std::move(*options), detach};
  return call::run_and_print(out, "compose_up", params, std::move(host), pretty);
}

// Shared body of restart, stop and start; Params must be constructible from the options followed
// by the optional service name.
template <class Params>
Result service_call(output::Output& out, const char* rpc, ComposeGlobalCommandArgs global,
                    std::optional<std::string> service, Host host, bool pretty) {
  auto options = global_options(std::move(global));
  if (!options) return std::unexpected(options.error());
  Params params{std::move(*options), std::move(service)};
  return call::run_and_print(out, rpc, params, std::move(host), pretty);
}

Result restart(output::Output& out, ComposeGlobalCommandArgs global,
               std::optional<std::string> service, Host host, bool pretty) {
  return service_call<ipc::ComposeRestartParams>(out, "compose_restart", std::move(global),
                                                 std::move(service), std::move(host), pretty);
}

Result stop(output::Output& out, ComposeGlobalCommandArgs global, std::optional<std::string> service,
            Host host, bool pretty) {
  return service_call<ipc::ComposeStopParams>(out, "compose_stop", std::move(global),
                                              std::move(service), std::move(host), pretty);
}

Result start(output::Output& out, ComposeGlobalCommandArgs global,
             std::optional<std::string> service, Host host, bool pretty) {
  return service_call<ipc::ComposeStartParams>(out, "compose_start", std::move(global),
                                               std::move(service), std::move(host), pretty);
}

// No global options here: removal names the project directly.
Result remove(output::Output& out, std::string project_name, bool remove_volumes, Host host,
              bool yes, bool pretty) {
  ipc::ComposeRemoveParams params{std::move(project_name), remove_volumes};
  // yes reaches call::run, which refuses a destructive, unconfirmed procedure before anything is
  // sent.
  return call::run_and_print(out, "compose_remove", params, std::move(host), pretty, yes);
}

Result deploy(output::Output& out, std::string project_name, std::string compose_file,
              std::vector<std::string> env, Host host, bool pretty) {
  // The file first: a missing file is reported even when an --env entry is malformed too.
  auto content = read_compose_file(compose_file);
  if (!content) return std::unexpected(content.error());
  // Each env entry must parse for the call to proceed; an absent map is sent as an empty one
  // through value_or.
  auto env_vars = parse_string_map(env);
  if (!env_vars) return std::unexpected(env_vars.error());
  ipc::DeployComposeStackParams params{std::move(*content), std::move(project_name),
                                       env_vars->value_or(StringMap{})};
  return call::run_and_print(out, "deploy_compose_stack", params, std::move(host), pretty);
}

}  // namespace kestrelyn::cli::commands::compose
