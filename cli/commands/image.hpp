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
#include "ipc-types/image/build_image_params.hpp"
#include "ipc-types/image/pull_image_params.hpp"
#include "ipc-types/image/push_image_params.hpp"
#include "ipc-types/image/registry_credential_params.hpp"
#include "ipc-types/image/tag_image_params.hpp"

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

// The credentials of a pull or push: none, or all three. A credential given as "-" is read from
// the first line of standard input, and without --credential the variable
// KESTRELYN_REGISTRY_CREDENTIAL stands in for it, so a password need not sit on a command line
// other local users can read.
std::expected<std::optional<ipc::RegistryCredentialParams>, error::CliError> registry_credentials(
    std::optional<std::string> username, std::optional<std::string> credential,
    std::optional<std::string> serveraddress);

// The request records, checked and with the user's relative paths made absolute.
std::expected<ipc::PullImageParams, error::CliError> pull_params(ImagePullCommand command);
std::expected<ipc::PushImageParams, error::CliError> push_params(ImagePushCommand command);
std::expected<ipc::BuildImageParams, error::CliError> build_params(ImageBuildCommand command);

// Nothing, or other_error when `path` is not an existing regular file ("Dockerfile not found: …",
// "… is a directory; give the Dockerfile's path").
std::expected<void, error::CliError> check_dockerfile(const std::string& path);

// `image tag`'s record: a REPO with a tag of its own ("app:v3", not the port of "reg:5000/app")
// is sent as repository and tag; with --tag as well it is refused.
std::expected<ipc::TagImageParams, error::CliError> tag_params(std::string image, std::string repo,
                                                              std::optional<std::string> tag);

// A path the user typed, made absolute against the current directory (the daemon's differs).
std::expected<std::string, error::CliError> absolute_path(const std::string& path);

}  // namespace kestrelyn::cli::commands::image
