/*
 * Finds the engine socket on a host through a RemoteProbeTransport. A path marked explicit is only
 * checked for a socket. Otherwise, for any preference other than Docker, the runtime directory is
 * read first and the user id only when that directory is blank. build_remote_socket_candidates
 * turns the preference and those values into an ordered list, and the first candidate the
 * transport confirms is returned.
 */
#include "forward/ssh/remote_probe.hpp"

#include <fmt/format.h>

#include "base/text/unicode_space.hpp"
#include "forward/ssh/exec_capture.hpp"

namespace kestrelyn::forward::ssh {

using error::ForwardError;
using remote::RuntimePreference;

// For example "test -S '/var/run/docker.sock'"; quoting keeps spaces and quotes in the path
// intact.
std::string socket_test_command(std::string_view path) { return "test -S " + shell_quote(path); }

std::expected<std::optional<std::string>, ForwardError> probe_remote_env_value(RemoteProbeTransport& transport,
                                                                               std::string_view command) {
  auto output = transport.exec_capture(command);
  if (!output) return std::unexpected(std::move(output).error());
  // Blank output becomes an empty optional inside a success.
  return normalize_shell_output(*output);
}

std::vector<std::string> build_remote_socket_candidates(RuntimePreference preference,
                                                        std::optional<std::string_view> runtime_dir,
                                                        std::optional<std::string_view> user_id) {
  std::optional<std::string> per_user;
  auto dir = runtime_dir ? base::text::trim_unicode_space(*runtime_dir) : std::string_view{};
  auto uid = user_id ? base::text::trim_unicode_space(*user_id) : std::string_view{};
  // A runtime directory wins over the user id; trailing slashes go first, so "/run/user/1000/"
  // gives "/run/user/1000/podman/podman.sock".
  if (!dir.empty()) {
    while (dir.ends_with('/')) dir.remove_suffix(1);
    per_user = fmt::format("{}/podman/podman.sock", dir);
  } else if (!uid.empty()) {
    per_user = fmt::format("/run/user/{}/podman/podman.sock", uid);
  }

  std::vector<std::string> candidates;
  // Auto yields the default path, the per-user socket and the system socket, in that order; Docker
  // yields only the default; Podman yields only the last two.
  if (preference != RuntimePreference::Podman) candidates.emplace_back(remote::kDefaultSocketPath);
  if (preference == RuntimePreference::Docker) return candidates;
  if (per_user) candidates.push_back(std::move(*per_user));
  candidates.emplace_back(kPodmanSystemSocket);
  return candidates;
}

std::expected<std::string, ForwardError> probe_remote_socket_path_with_transport(RemoteProbeTransport& transport,
                                                                                const remote::RemoteClient& client) {
  if (client.socket_path_explicit) {
    // Trimmed again, because the field may be set without from_config.
    std::string path(base::text::trim_unicode_space(client.socket_path));
    auto exists = transport.socket_exists(path);
    if (!exists) return std::unexpected(std::move(exists).error());
    return path;
  }

  std::optional<std::string> runtime_dir;
  std::optional<std::string> user_id;
  if (client.runtime_preference != RuntimePreference::Docker) {
    auto dir = probe_remote_env_value(transport, kRuntimeDirCommand);
    // A failing runtime-directory command ends the whole probe, unlike a failing `id -u`.
    if (!dir) return std::unexpected(std::move(dir).error());
    runtime_dir = std::move(*dir);
    if (!runtime_dir) {
      // A host without a runtime directory may still have the per-user socket under the
      // usual place; a failing `id -u` only means we cannot name it.
      auto uid = probe_remote_env_value(transport, kUserIdCommand);
      if (uid) user_id = std::move(*uid);
    }
  }

  std::optional<std::string_view> dir_view;
  if (runtime_dir) dir_view = *runtime_dir;
  std::optional<std::string_view> uid_view;
  if (user_id) uid_view = *user_id;
  for (auto& candidate : build_remote_socket_candidates(client.runtime_preference, dir_view, uid_view)) {
    // A failed check here only moves on to the next candidate.
    if (transport.socket_exists(candidate)) return std::move(candidate);
  }
  // For example "failed to resolve remote socket for user@host:22 using Auto".
  return std::unexpected(ForwardError::general(fmt::format("failed to resolve remote socket for {} using {}",
                                                           client.id(), remote::display_name(client.runtime_preference))));
}

}  // namespace kestrelyn::forward::ssh
