#pragma once
// The `container` commands: each turns its arguments into one procedure call (or a stream) and
// prints the answer through the Output it is given.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "cli/command_line/container_commands.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"

namespace kestrelyn::cli::commands::container {

using Host = std::optional<std::string>;
using Result = std::expected<void, error::CliError>;

Result list(output::Output& out, Host host, bool pretty);
Result inspect(output::Output& out, std::string name, Host host, bool pretty);
Result backup_targets(output::Output& out, std::string name, Host host, bool pretty);
Result backup_preview(output::Output& out, std::string archive, Host host, bool pretty);
Result backup(output::Output& out, BackupCommand command, Host host);
Result restore(output::Output& out, RestoreCommand command, Host host, bool yes);
Result start(output::Output& out, std::string name, Host host, bool pretty);
Result stop(output::Output& out, std::string name, std::optional<std::uint64_t> timeout, Host host,
            bool pretty);
Result restart(output::Output& out, std::string name, std::optional<std::int64_t> timeout,
               Host host, bool pretty);
Result pause(output::Output& out, std::string name, Host host, bool pretty);
Result unpause(output::Output& out, std::string name, Host host, bool pretty);
Result remove(output::Output& out, std::string name, bool force, bool volumes, Host host, bool yes,
              bool pretty);
Result rename(output::Output& out, std::string name, std::string new_name, Host host, bool pretty);
Result create(output::Output& out, std::string name, std::string image,
              std::optional<std::string> platform, std::optional<std::string> config, Host host,
              bool pretty);
Result commit(output::Output& out, std::string name, std::optional<std::string> repo,
              std::optional<std::string> tag, std::optional<std::string> comment,
              std::optional<std::string> author, std::optional<bool> pause, Host host,
              bool pretty);
Result logs(output::Output& out, LogsCommand command, Host host);
Result stats(output::Output& out, std::string container, Host host);
Result terminal(output::Output& out, TerminalCommand command, Host host);

// The `container create` body: the configuration object (empty when none is given) with
// "Image" added unless it names one itself. Fails before anything is sent.
std::expected<nlohmann::json, error::CliError> create_config(const std::string& image,
                                                             const std::optional<std::string>& config);

}  // namespace kestrelyn::cli::commands::container
