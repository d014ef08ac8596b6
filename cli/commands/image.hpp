#pragma once
// The `image` commands.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line/image_commands.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"

namespace kestrelyn::cli::commands::image {

using Host = std::optional<std::string>;
using Result = std::expected<void, error::CliError>;

Result list(output::Output& out, Host host, bool pretty);
Result inspect(output::Output& out, std::string image, Host host, bool pretty);
Result remove(output::Output& out, std::string image, bool force, bool noprune, Host host, bool yes,
              bool pretty);
Result tag(output::Output& out, std::string image, std::string repo, std::optional<std::string> tag,
           Host host, bool pretty);
Result history(output::Output& out, std::string image, Host host, bool pretty);
Result search(output::Output& out, std::string term, Host host, bool pretty);
Result prune(output::Output& out, std::vector<std::string> filter, Host host, bool yes, bool pretty);
Result export_image(output::Output& out, std::string image, std::string save_path, Host host,
                    bool pretty);
Result import_image(output::Output& out, std::string source, std::optional<bool> quiet, Host host,
                    bool pretty);
Result pull(output::Output& out, ImagePullCommand command, Host host);
Result push(output::Output& out, ImagePushCommand command, Host host);
Result build(output::Output& out, ImageBuildCommand command, Host host);

}  // namespace kestrelyn::cli::commands::image
