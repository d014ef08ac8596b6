/*
 * Turns the image commands' options into daemon parameters and runs them. Most commands build a
 * parameter struct and go through call::run_and_print. Pull, push and build first assemble their
 * parameters, including registry credentials and resolved paths, and then follow a progress stream
 * inside run_async. Local paths are made absolute against the client's working directory before
 * they are sent.
 */
#include "cli/commands/image.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <fmt/format.h>

#include "cli/commands/call.hpp"
#include "cli/commands/key_value.hpp"
#include "cli/commands/run_async.hpp"
#include "cli/stream/progress.hpp"
#include "ipc-types/image/export_image_params.hpp"
#include "ipc-types/image/image_history_params.hpp"
#include "ipc-types/image/import_image_params.hpp"
#include "ipc-types/image/inspect_image_params.hpp"
#include "ipc-types/image/list_images_params.hpp"
#include "ipc-types/image/prune_images_params.hpp"
#include "ipc-types/image/remove_image_params.hpp"
#include "ipc-types/image/search_images_params.hpp"
#include "ipc-types/image/tag_image_params.hpp"

namespace kestrelyn::cli::commands::image {

using error::CliError;

namespace {

// Reads a single line as the credential. A final line with no line feed still counts, and the read
// is an error only when it fails with nothing read; a blank line gives an empty credential. A
// trailing carriage return is dropped so that CRLF input gives the same value.
std::expected<std::string, CliError> credential_from_stdin() {
  std::string line;
  if (!std::getline(std::cin, line) && line.empty()) {
    return std::unexpected(CliError::io("no registry credential on standard input"));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// An import source may be a URL the engine fetches; only a file path is the user's to resolve.
bool is_url(const std::string& source) { return source.find("://") != std::string::npos; }

}  // namespace

// Resolves against the current working directory without checking that the path exists; only an
// error reported by the filesystem call fails it.
std::expected<std::string, CliError> absolute_path(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected(CliError::io(ec.message()));
  return absolute.string();
}

std::expected<void, CliError> check_dockerfile(const std::string& path) {
  std::error_code ec;
  // The error-code overload does not throw; the checks run in order: regular file, directory, then
  // missing or unreadable status, and finally anything else, such as a device or socket.
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::is_regular_file(status)) return {};
  if (std::filesystem::is_directory(status)) {
    return std::unexpected(CliError::other(path + " is a directory; give the Dockerfile's path"));
  }
  if (ec || !std::filesystem::exists(status)) return std::unexpected(CliError::other("Dockerfile not found: " + path));
  return std::unexpected(CliError::other(path + " is not a regular file; give the Dockerfile's path"));
}

std::expected<std::optional<ipc::RegistryCredentialParams>, CliError> registry_credentials(
    std::optional<std::string> username, std::optional<std::string> credential,
    std::optional<std::string> serveraddress) {
  // The environment variable supplies only the credential, and only when both the username and the
  // server address were given, so it never completes the set by itself.
  if (!credential && username && serveraddress) {
    if (const char* value = std::getenv("KESTRELYN_REGISTRY_CREDENTIAL")) credential = value;
  }
  // None of the three means no credentials; one or two is an error. Example: --username and
  // --serveraddress with no credential and no variable give 2 and fail.
  const int given = int(username.has_value()) + int(credential.has_value()) +
                    int(serveraddress.has_value());
  if (given == 0) return std::optional<ipc::RegistryCredentialParams>{};
  if (given != 3) {
    return std::unexpected(CliError::other(
        "--username, --credential, and --serveraddress must be provided together"));
  }
  // "-" means read from standard input, and this applies to a value taken from the environment
  // variable as well.
  if (*credential == "-") {
    auto read = credential_from_stdin();
    if (!read) return std::unexpected(read.error());
    credential = std::move(*read);
  }
  return ipc::RegistryCredentialParams{std::move(*username), std::move(*credential),
                                       std::move(*serveraddress)};
}

// The credentials are checked before anything else, so a missing option or an empty standard input
// fails before any request.
std::expected<ipc::PullImageParams, CliError> pull_params(ImagePullCommand command) {
  auto credentials =
      registry_credentials(std::move(command.credentials.username),
                           std::move(command.credentials.credential),
                           std::move(command.credentials.serveraddress));
  if (!credentials) return std::unexpected(credentials.error());
  ipc::PullImageParams params;
  params.image = std::move(command.image);
  // The tag travels as a pull option, separate from the image name.
  params.options = ipc::PullImageOptions{std::move(command.tag)};
  params.credentials = std::move(*credentials);
  return params;
}

std::expected<ipc::PushImageParams, CliError> push_params(ImagePushCommand command) {
  auto credentials =
      registry_credentials(std::move(command.credentials.username),
                           std::move(command.credentials.credential),
                           std::move(command.credentials.serveraddress));
  if (!credentials) return std::unexpected(credentials.error());
  return ipc::PushImageParams{std::move(command.image), std::move(command.tag),
                              std::move(*credentials)};
}

std::expected<ipc::BuildImageParams, CliError> build_params(ImageBuildCommand command) {
  // Build arguments and labels are parsed before the filesystem is touched, so a malformed entry
  // fails first.
  auto buildargs = parse_string_map(command.buildargs);
  if (!buildargs) return std::unexpected(buildargs.error());
  auto labels = parse_string_map(command.labels);
  if (!labels) return std::unexpected(labels.error());
  // The Dockerfile path is made absolute even for a remote build, where its existence is not
  // checked.
  auto dockerfile_path = absolute_path(command.dockerfile_path);
  if (!dockerfile_path) return std::unexpected(dockerfile_path.error());
  // The context is the Dockerfile's folder: a path that names no file would have the daemon pack
  // its parent, "/" for "/nonexistent". A remote build takes its context from the engine.
  if (command.remote.empty()) {
    auto found = check_dockerfile(*dockerfile_path);
    if (!found) return std::unexpected(std::move(found).error());
  }
  std::optional<std::string> context_path;
  // A context path that was not given stays unset rather than being filled in here.
  if (command.context_path) {
    auto absolute = absolute_path(*command.context_path);
    if (!absolute) return std::unexpected(absolute.error());
    context_path = std::move(*absolute);
  }
  ipc::BuildImageParams params;
  params.dockerfile_path = std::move(*dockerfile_path);
  params.context_path = std::move(context_path);
  params.dockerfile = std::move(command.dockerfile);
  params.t = std::move(command.t);
  params.extrahosts = std::move(command.extrahosts);
  params.remote = std::move(command.remote);
  params.q = command.q;
  params.nocache = command.nocache;
  params.cachefrom = std::move(command.cachefrom);
  params.pull = command.pull;
  params.rm = command.rm;
  params.forcerm = command.forcerm;
  params.memory = command.memory;
  params.memswap = command.memswap;
  params.cpushares = command.cpushares;
  params.cpusetcpus = std::move(command.cpusetcpus);
  params.cpuperiod = command.cpuperiod;
  params.cpuquota = command.cpuquota;
  // A map that was not given is sent as an empty map.
  params.buildargs = buildargs->value_or(StringMap{});
  params.shmsize = command.shmsize;
  params.squash = command.squash;
  params.labels = labels->value_or(StringMap{});
  params.networkmode = std::move(command.networkmode);
  params.platform = std::move(command.platform);
  params.target = std::move(command.target);
  params.version = std::move(command.version);
  return params;
}

Result list(output::Output& out, Host host, bool pretty) {
  return call::run_and_print(out, "list_image", ipc::ListImagesParams{}, std::move(host), pretty);
}

Result inspect(output::Output& out, std::string image, Host host, bool pretty) {
  return call::run_and_print(out, "inspect_image", ipc::InspectImageParams{std::move(image)},
                        std::move(host), pretty);
}

Result remove(output::Output& out, std::string image, bool force, bool noprune, Host host, bool yes,
              bool pretty) {
  ipc::RemoveImageParams params{std::move(image), ipc::RemoveImageOptions{force, noprune}};
  return call::run_and_print(out, "remove_image", params, std::move(host), pretty, yes);
}

std::expected<ipc::TagImageParams, CliError> tag_params(std::string image, std::string repo,
                                                       std::optional<std::string> tag) {
  // A ":" after the last "/" starts a tag; one before it belongs to a registry's port. Sent
  // whole as the repository, the engine would tag "repo:v3" as "latest".
  const auto slash = repo.rfind('/');
  const auto colon = repo.rfind(':');
  // Example: "registry:5000/app:v3" gives repository "registry:5000/app" and tag "v3", while
  // "registry:5000/app" stays whole because its colon comes before the last slash.
  if (colon != std::string::npos && (slash == std::string::npos || colon > slash)) {
    // A tag both in REPO and in --tag is refused, so neither silently replaces the other.
    if (tag) {
      return std::unexpected(CliError::other(fmt::format(
          "REPO `{}` already names a tag; give the tag either in REPO or with --tag, not both", repo)));
    }
    // A trailing colon, as in "app:", leaves an empty tag that is still sent.
    tag = repo.substr(colon + 1);
    repo.resize(colon);
  }
  return ipc::TagImageParams{std::move(image), std::move(repo), std::move(tag)};
}

Result tag(output::Output& out, std::string image, std::string repo, std::optional<std::string> tag,
           Host host, bool pretty) {
  auto params = tag_params(std::move(image), std::move(repo), std::move(tag));
  if (!params) return std::unexpected(std::move(params).error());
  return call::run_and_print(out, "tag_image", *params, std::move(host), pretty);
}

Result history(output::Output& out, std::string image, Host host, bool pretty) {
  return call::run_and_print(out, "image_history", ipc::ImageHistoryParams{std::move(image)},
                        std::move(host), pretty);
}

Result search(output::Output& out, std::string term, Host host, bool pretty) {
  return call::run_and_print(out, "search_images", ipc::SearchImagesParams{std::move(term)},
                        std::move(host), pretty);
}

Result prune(output::Output& out, std::vector<std::string> filter, Host host, bool yes,
             bool pretty) {
  // A malformed filter ends the command before any request is sent.
  auto filters = parse_filter_map(filter);
  if (!filters) return std::unexpected(filters.error());
  ipc::PruneImagesParams params{ipc::PruneImagesOptions{std::move(*filters)}};
  return call::run_and_print(out, "prune_images", params, std::move(host), pretty, yes);
}

Result export_image(output::Output& out, std::string image, std::string save_path, Host host,
                    bool pretty) {
  // A relative save path is resolved against the client's working directory before it is sent.
  auto path = absolute_path(save_path);
  if (!path) return std::unexpected(path.error());
  ipc::ExportImageParams params{std::move(image), std::move(*path)};
  return call::run_and_print(out, "export_image", params, std::move(host), pretty);
}

Result import_image(output::Output& out, std::string source, std::optional<bool> quiet, Host host,
                    bool pretty) {
  // A source containing "://" is sent unchanged; any other source, such as "img.tar", becomes an
  // absolute path.
  if (!is_url(source)) {
    auto path = absolute_path(source);
    if (!path) return std::unexpected(path.error());
    source = std::move(*path);
  }
  // Without --quiet the import is sent as not quiet.
  ipc::ImportImageParams params{std::move(source), quiet.value_or(false)};
  return call::run_and_print(out, "import_image", params, std::move(host), pretty);
}

Result pull(output::Output& out, ImagePullCommand command, Host host) {
  // The json flag is read before the command is moved into pull_params, which leaves the command
  // moved-from.
  const bool json = command.json;
  auto params = pull_params(std::move(command));
  if (!params) return std::unexpected(params.error());
  // params and host are moved into the progress call from inside the lambda, so the lambda must
  // not be run more than once.
  return run_async([&] { return stream::progress::pull(std::move(*params), std::move(host), json, out); });
}

Result push(output::Output& out, ImagePushCommand command, Host host) {
  const bool json = command.json;
  auto params = push_params(std::move(command));
  if (!params) return std::unexpected(params.error());
  return run_async([&] { return stream::progress::push(std::move(*params), std::move(host), json, out); });
}

Result build(output::Output& out, ImageBuildCommand command, Host host) {
  const bool json = command.json;
  auto params = build_params(std::move(command));
  if (!params) return std::unexpected(params.error());
  return run_async([&] { return stream::progress::build(std::move(*params), std::move(host), json, out); });
}

}  // namespace kestrelyn::cli::commands::image
