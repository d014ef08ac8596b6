/*
 * Handlers for the simple container commands, each building one parameter record and handing it to
 * call::run_and_print, which checks the procedure name, picks the host, posts and prints. A few
 * handlers do local work first and fail before anything is sent: backup_preview makes the archive
 * path absolute, stop range-checks its timeout, and create parses and completes the configuration
 * through create_config. remove is the only handler in this file that forwards the yes flag.
 */
#include "cli/commands/container.hpp"

#include <filesystem>
#include <limits>

#include "cli/commands/call.hpp"
#include "ipc-types/container/backup_params.hpp"
#include "ipc-types/container/commit_container_params.hpp"
#include "ipc-types/container/container_name_params.hpp"
#include "ipc-types/container/create_container_params.hpp"
#include "ipc-types/container/list_containers_params.hpp"
#include "ipc-types/container/remove_container_params.hpp"
#include "ipc-types/container/rename_container_params.hpp"
#include "ipc-types/container/stop_restart_params.hpp"

namespace kestrelyn::cli::commands::container {

using error::CliError;

namespace {

// Relative archive paths name files where the user stands, not where the daemon runs.
std::expected<std::string, CliError> absolute_path(const std::string& path) {
  std::error_code ec;
  // std::filesystem::absolute resolves against this process's current directory; the error_code
  // overload reports a failure as an io error instead of throwing.
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected(CliError::io(ec.message()));
  return absolute.string();
}

}  // namespace

// The procedure name is list_container, singular; it must match the client's table, or run fails
// with unknown_rpc.
Result list(output::Output& out, Host host, bool pretty) {
  return call::run_and_print(out, "list_container", ipc::ListContainersParams{}, std::move(host),
                        pretty);
}

Result inspect(output::Output& out, std::string name, Host host, bool pretty) {
  return call::run_and_print(out, "inspect_container_config",
                        ipc::InspectContainerConfigParams{std::move(name)}, std::move(host),
                        pretty);
}

Result backup_targets(output::Output& out, std::string name, Host host, bool pretty) {
  return call::run_and_print(out, "inspect_backup_targets",
                        ipc::InspectBackupTargetsParams{std::move(name)}, std::move(host), pretty);
}

Result backup_preview(output::Output& out, std::string archive, Host host, bool pretty) {
  // Only the preview takes a local path, so only it is made absolute; inspect and backup_targets
  // send container names.
  auto path = absolute_path(archive);
  if (!path) return std::unexpected(path.error());
  return call::run_and_print(out, "preview_backup", ipc::PreviewBackupParams{std::move(*path)},
                        std::move(host), pretty);
}

Result start(output::Output& out, std::string name, Host host, bool pretty) {
  return call::run_and_print(out, "start_container", ipc::StartContainerParams{std::move(name)},
                        std::move(host), pretty);
}

Result stop(output::Output& out, std::string name, std::optional<std::uint64_t> timeout, Host host,
            bool pretty) {
  // timeout starts absent, so an omitted --timeout is not sent as zero.
  ipc::StopContainerParams params{std::move(name), std::nullopt};
  if (timeout) {
    // The wire type is signed: a larger value would arrive negative, which the engine reads
    // as "wait for ever".
    if (*timeout > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(CliError::other("--timeout must be at most 9223372036854775807"));
    }
    params.timeout = static_cast<std::int64_t>(*timeout);
  }
  return call::run_and_print(out, "stop_container", params, std::move(host), pretty);
}

Result restart(output::Output& out, std::string name, std::optional<std::int64_t> timeout,
               Host host, bool pretty) {
  ipc::RestartContainerParams params{std::move(name), std::nullopt};
  // restart already receives a signed value, so there is no range check; it is wrapped in
  // ipc::Isize exactly as given, negatives included.
  if (timeout) params.timeout = ipc::Isize{*timeout};
  return call::run_and_print(out, "restart_container", params, std::move(host), pretty);
}

Result pause(output::Output& out, std::string name, Host host, bool pretty) {
  return call::run_and_print(out, "pause_container", ipc::PauseContainerParams{std::move(name)},
                        std::move(host), pretty);
}

Result unpause(output::Output& out, std::string name, Host host, bool pretty) {
  return call::run_and_print(out, "unpause_container", ipc::UnpauseContainerParams{std::move(name)},
                        std::move(host), pretty);
}

Result remove(output::Output& out, std::string name, bool force, bool volumes, Host host, bool yes,
              bool pretty) {
  // Mind the order: volumes comes before force in the options record, the reverse of this
  // function's parameters, and the third member is left unset.
  ipc::RemoveContainerParams params{std::move(name),
                                    ipc::RemoveContainerOptions{volumes, force, std::nullopt}};
  return call::run_and_print(out, "remove_container", params, std::move(host), pretty, yes);
}

Result rename(output::Output& out, std::string name, std::string new_name, Host host, bool pretty) {
  return call::run_and_print(out, "rename_container",
                        ipc::RenameContainerParams{std::move(name), std::move(new_name)},
                        std::move(host), pretty);
}

// Example: image alpine with config {"Cmd":["sh"]} yields that object plus "Image":"alpine"; a
// config of {"Image":"busybox"} keeps busybox and ignores the argument.
std::expected<nlohmann::json, CliError> create_config(const std::string& image,
                                                      const std::optional<std::string>& config) {
  nlohmann::json body = nlohmann::json::object();
  if (config) {
    // Any JSON value parses here; arrays, strings, numbers and null are then refused by the object
    // check.
    auto parsed = ipc::from_text<ipc::Json>(*config);
    if (!parsed) return std::unexpected(CliError::json(std::move(parsed.error())));
    if (!parsed->is_object()) {
      return std::unexpected(CliError::other("container config must be a JSON object"));
    }
    body = std::move(*parsed);
  }
  // Only the top level is checked, and an "Image" member of any value, even null, keeps the
  // argument out.
  if (!body.contains("Image")) body["Image"] = image;
  return body;
}

Result create(output::Output& out, std::string name, std::string image,
              std::optional<std::string> platform, std::optional<std::string> config, Host host,
              bool pretty) {
  auto body = create_config(image, config);
  if (!body) return std::unexpected(body.error());
  // The name and platform form the nested record, and the body is sent as a JSON tree.
  ipc::CreateContainerParams params{{std::move(name), std::move(platform)}, std::move(*body)};
  return call::run_and_print(out, "create_container", params, std::move(host), pretty);
}

Result commit(output::Output& out, std::string name, std::optional<std::string> repo,
              std::optional<std::string> tag, std::optional<std::string> comment,
              std::optional<std::string> author, std::optional<bool> pause, Host host,
              bool pretty) {
  // Only name is required; each commit option left unset stays absent in the record.
  ipc::CommitContainerParams params{
      std::move(name),
      {std::move(repo), std::move(tag), std::move(comment), std::move(author), pause}};
  return call::run_and_print(out, "commit_container", params, std::move(host), pretty);
}

}  // namespace kestrelyn::cli::commands::container
