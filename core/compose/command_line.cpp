/*
 * Builds and runs docker compose command lines against the selected engine endpoint. Option values
 * are checked before any argument is added, and DOCKER_HOST is derived from the endpoint. For
 * Podman, BuildKit is switched off and an API version is pinned unless one was already chosen.
 * Running a command returns its standard output. A non-zero exit returns an error carrying the
 * standard error text, and for Podman that text is prefixed with a hint when a known marker
 * appears in it.
 */
#include "core/compose/command_line.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/cli_resolver/cli_resolver.hpp"
#include "base/text/unicode_space.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::compose {

namespace asio = boost::asio;
using error::CoreError;

namespace {

// Both constants describe the same floor: one is the text used as the fallback pin, the other the
// minor number that advertised versions are compared against.
constexpr std::string_view kMinimumApiVersion = "1.44";
constexpr std::uint32_t kMinimumMinor = 44;

constexpr std::string_view kBuildKitHint =
    "Podman's Docker-compatible socket has no BuildKit endpoints, so Kestrelyn runs compose builds with the "
    "classic builder. This build uses a BuildKit-only feature (build secrets, additional contexts, cache mounts, "
    "or `--platform` fan-out) that the classic builder cannot run. Build the image outside compose, or drop the "
    "BuildKit-only directives.";

constexpr std::string_view kApiVersionHint =
    "This Docker CLI and Podman's compatibility API disagree on an API version. Kestrelyn pins "
    "DOCKER_API_VERSION to the newer of the engine's advertised version and 1.44 (the Docker CLI 29+ "
    "client-side minimum); a Docker CLI older than v25 cannot speak 1.44. Upgrade the docker CLI, or set "
    "DOCKER_API_VERSION yourself to a version both sides accept \xE2\x80\x94 Kestrelyn never overrides a value "
    "you set.";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// An unsigned 32-bit decimal number: digits only, one leading "+" allowed.
std::optional<std::uint32_t> read_u32(std::string_view text) {
  // A second sign, as in "++1", fails the digit loop. A value past 4294967295 fails in from_chars
  // as out of range.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps bytes above 127 valid arguments for tolower.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Checks every value that will follow a flag. Empty configFiles entries are dropped before the
// check, exactly as they are when the command is built.
std::expected<void, CoreError> check_options(const ipc::ComposeGlobalOptions& options) {
  if (auto checked = check_value("projectName", options.project_name); !checked) return checked;
  if (options.config_files) {
    for (const auto& path : config_file_paths(*options.config_files)) {
      if (auto checked = check_value("configFiles", path); !checked) return checked;
    }
  }
  const std::pair<const char*, const std::optional<std::string>*> values[] = {
      {"envFile", &options.env_file}, {"profile", &options.profile}, {"progress", &options.progress}};
  for (const auto& [what, value] : values) {
    if (!*value) continue;
    if (auto checked = check_value(what, **value); !checked) return checked;
  }
  return {};
}

}  // namespace

// Unknown falls out of the switch to the generic message, so every kind is answered without a
// default label.
std::expected<void, CoreError> compose_cli_allowed(const runtime::RuntimeContext& runtime) {
  switch (runtime.kind) {
    case runtime::RuntimeKind::Docker:
    case runtime::RuntimeKind::Podman: return {};
    case runtime::RuntimeKind::AppleContainer:
      return std::unexpected(CoreError::other("Compose CLI is not supported for the Apple container engine"));
    case runtime::RuntimeKind::Unknown: break;
  }
  return std::unexpected(CoreError::other("Compose CLI is not supported for the current runtime"));
}

std::expected<void, CoreError> check_value(std::string_view what, std::string_view value) {
  // A value beginning with "-" would be read by the CLI as an option, and NUL cannot pass through
  // a process argument. An empty value passes both checks.
  if (value.starts_with('-')) return std::unexpected(CoreError::invalid_param(std::string(what) + " must not start with \"-\""));
  if (value.find('\0') != std::string_view::npos) {
    return std::unexpected(CoreError::invalid_param(std::string(what) + " must not contain NUL"));
  }
  return {};
}

// Splits on commas and trims each piece, skipping empty ones, so " a.yml, ,b.yml," gives ["a.yml",
// "b.yml"]. On the last piece comma is npos and substr takes the rest.
std::vector<std::string> config_file_paths(std::string_view config_files) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  for (;;) {
    auto comma = config_files.find(',', start);
    auto piece = base::text::trim_unicode_space(config_files.substr(start, comma - start));
    if (!piece.empty()) paths.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return paths;
}

std::expected<Command, CoreError> build_compose_command(const std::filesystem::path& docker,
                                                        const state::DockerClient& endpoint,
                                                        const runtime::RuntimeContext& runtime,
                                                        const ipc::ComposeGlobalOptions& options,
                                                        std::optional<std::string> daemon_api_version) {
  // Validation runs before the Command exists, so a bad option yields no partial command.
  if (auto checked = check_options(options); !checked) return std::unexpected(checked.error());
  Command command{docker, {}, {}, std::nullopt};
  apply_docker_host(command, endpoint);
  apply_engine_env(command, runtime, std::move(daemon_api_version));
  command.arg("compose").arg("-p").arg(options.project_name);
  if (options.config_files) {
    for (auto& path : config_file_paths(*options.config_files)) command.arg("-f").arg(std::move(path));
  }
  if (options.env_file) command.arg("--env-file").arg(*options.env_file);
  if (options.profile) command.arg("--profile").arg(*options.profile);
  if (options.progress) command.arg("--progress").arg(*options.progress);
  // --dry-run is added only when dryRun is present and true.
  if (options.dry_run.value_or(false)) command.arg("--dry-run");
  return command;
}

std::expected<Command, CoreError> build_compose_command(const state::DockerClient& endpoint,
                                                        const runtime::RuntimeContext& runtime,
                                                        const ipc::ComposeGlobalOptions& options) {
  auto docker = cli_resolver::ResolvedCli::discover("docker");
  if (!docker) return std::unexpected(cli_resolver::to_core_error(docker.error()));
  // Passing the daemon's own DOCKER_API_VERSION makes apply_engine_env leave the version alone
  // when the daemon was started with one.
  return build_compose_command(docker->path(), endpoint, runtime, options, daemon_api_version());
}

std::expected<Command, CoreError> build_deploy_command(const std::filesystem::path& docker,
                                                       const state::DockerClient& endpoint,
                                                       const runtime::RuntimeContext& runtime,
                                                       const std::string& compose_file,
                                                       const ipc::DeployComposeStackParams& params,
                                                       std::optional<std::string> daemon_api_version) {
  if (auto checked = check_value("projectName", params.project_name); !checked) return std::unexpected(checked.error());
  // Each variable name must be non-empty and hold neither "=" nor NUL, and no value may hold NUL,
  // because these become the child's environment.
  for (const auto& [name, value] : params.env_vars) {
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
        value.find('\0') != std::string::npos) {
      return std::unexpected(CoreError::invalid_param("envVars: \"" + name + "\" is not a usable variable"));
    }
  }
  Command command{docker, {}, {}, std::nullopt};
  apply_docker_host(command, endpoint);
  command.arg("compose").arg("-f").arg(compose_file).arg("-p").arg(params.project_name).arg("up").arg("-d");
  // The variables are set before apply_engine_env, so a DOCKER_API_VERSION among them counts as
  // the user's choice and is not pinned over.
  for (const auto& [name, value] : params.env_vars) command.set_env(name, value);
  apply_engine_env(command, runtime, std::move(daemon_api_version));
  return command;
}

void apply_docker_host(Command& command, const state::DockerClient& endpoint) {
  // A local endpoint without a socket path sets no DOCKER_HOST at all.
  if (const auto* local = std::get_if<state::DockerClient::Local>(&endpoint.value)) {
    if (local->socket_path) command.set_env("DOCKER_HOST", "unix://" + *local->socket_path);
    return;
  }
  std::string url;
  if (const auto* remote = std::get_if<state::DockerClient::Remote>(&endpoint.value)) url = remote->address;
  if (const auto* tcp = std::get_if<state::DockerClient::Tcp>(&endpoint.value)) url = tcp->url;
  if (std::holds_alternative<state::DockerClient::AppleContainer>(endpoint.value)) return;
  command.set_env("DOCKER_HOST", replace_all(replace_all(std::move(url), "http://", "tcp://"), "https://", "tcp://"));
}

void apply_engine_env(Command& command, const runtime::RuntimeContext& runtime,
                      std::optional<std::string> daemon_api_version) {
  // Only Podman gets these variables. BuildKit is turned off for every Podman command, even when
  // an API version was already chosen.
  if (runtime.kind != runtime::RuntimeKind::Podman) return;
  const bool chosen_by_command = command.env_value("DOCKER_API_VERSION") != nullptr;
  command.set_env("DOCKER_BUILDKIT", "0");
  // A version the user chose, in the request or the daemon's environment, is theirs to keep.
  if (chosen_by_command || daemon_api_version) return;
  command.set_env("DOCKER_API_VERSION", pinned_api_version(runtime.api_version));
}

void apply_working_dir(Command& command, const std::optional<std::string>& working_dir) {
  if (working_dir) command.working_dir = std::filesystem::path(*working_dir);
}

// Examples: "1.43" pins "1.44", " 1.47 " pins "1.47", and "2.0" is kept. "1.44.1" and "v1.45" fall
// back to "1.44" because one side of the first dot is not a plain number.
std::string pinned_api_version(const std::optional<std::string>& advertised) {
  if (!advertised) return std::string(kMinimumApiVersion);
  std::string trimmed(base::text::trim_unicode_space(*advertised));
  auto dot = trimmed.find('.');
  if (dot == std::string::npos) return std::string(kMinimumApiVersion);
  auto major = read_u32(std::string_view(trimmed).substr(0, dot));
  auto minor = read_u32(std::string_view(trimmed).substr(dot + 1));
  if (!major || !minor) return std::string(kMinimumApiVersion);
  if (*major > 1 || (*major == 1 && *minor >= kMinimumMinor)) return trimmed;
  return std::string(kMinimumApiVersion);
}

std::optional<std::string> daemon_api_version() {
  if (const char* value = std::getenv("DOCKER_API_VERSION"); value != nullptr) return std::string(value);
  return std::nullopt;
}

// Matching is case-insensitive. BuildKit markers are tried first, so text naming both a BuildKit
// endpoint and an API version gets the BuildKit hint.
std::optional<std::string_view> podman_compose_hint(std::string_view standard_error) {
  auto lower = ascii_lower(standard_error);
  for (std::string_view marker : {"h2c", "buildkit", "/session"}) {
    if (lower.find(marker) != std::string::npos) return kBuildKitHint;
  }
  for (std::string_view marker : {"is not supported by this client", "api version"}) {
    if (lower.find(marker) != std::string::npos) return kApiVersionHint;
  }
  return std::nullopt;
}

std::string compose_failure_message(runtime::RuntimeKind kind, std::string_view standard_error) {
  if (kind == runtime::RuntimeKind::Podman) {
    if (auto hint = podman_compose_hint(standard_error)) {
      // Trailing whitespace is trimmed only when a hint is prepended; otherwise the text is
      // returned unchanged.
      return std::string(*hint) + "\n\n" + std::string(trim_end(standard_error));
    }
  }
  return std::string(standard_error);
}

asio::awaitable<std::expected<std::string, CoreError>> execute_compose_command(Command command,
                                                                              runtime::RuntimeKind kind) {
  // A process that can't be run becomes an I/O error, and a non-zero exit becomes an error built
  // from standard error. Both outputs are decoded as UTF-8 with invalid bytes replaced.
  auto ran = co_await process::run(std::move(command));
  if (!ran) co_return std::unexpected(CoreError::io(ran.error()));
  if (!ran->status.success()) {
    co_return std::unexpected(CoreError::other(compose_failure_message(kind, base::text::utf8_lossy(ran->err))));
  }
  co_return base::text::utf8_lossy(ran->out);
}

}  // namespace kestrelyn::compose
