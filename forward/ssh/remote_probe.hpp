#pragma once
// Finding the container engine's socket on an SSH host with small shell commands. The rules
// are written against a transport, so they are tested with a stand-in; an SSH session is the
// real one. Transports block: they run on the session's own thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forward/error.hpp"
#include "forward/remote/remote_client.hpp"

namespace kestrelyn::forward::ssh {

class RemoteProbeTransport {
 public:
  virtual ~RemoteProbeTransport() = default;
  // The command's standard output, as complete_exec_capture gives it.
  virtual std::expected<std::string, error::ForwardError> exec_capture(std::string_view command) = 0;
  // Success when the path is a socket on the host.
  virtual std::expected<void, error::ForwardError> socket_exists(std::string_view path) = 0;
};

// The variable's reference stays in double quotes so an unset one prints nothing.
inline constexpr std::string_view kRuntimeDirCommand = "printf '%s' \"$XDG_RUNTIME_DIR\"";
inline constexpr std::string_view kUserIdCommand = "id -u";
inline constexpr std::string_view kPodmanSystemSocket = "/run/podman/podman.sock";

// "test -S " and the quoted path.
std::string socket_test_command(std::string_view path);

// The command's trimmed output; nothing when it printed only blanks.
std::expected<std::optional<std::string>, error::ForwardError> probe_remote_env_value(RemoteProbeTransport& transport,
                                                                                      std::string_view command);

// The socket paths to try, in order, for the preference.
std::vector<std::string> build_remote_socket_candidates(remote::RuntimePreference preference,
                                                        std::optional<std::string_view> runtime_dir,
                                                        std::optional<std::string_view> user_id);

// A fixed path is only tested. Otherwise the runtime directory (and, without one, the user id)
// shapes the candidates, and the first one that is a socket wins.
std::expected<std::string, error::ForwardError> probe_remote_socket_path_with_transport(
    RemoteProbeTransport& transport, const remote::RemoteClient& client);

}  // namespace kestrelyn::forward::ssh
