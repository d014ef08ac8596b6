/*
 * Checks how the remote probe picks an engine socket, with ScriptedHost standing in for an SSH
 * session. build_remote_socket_candidates turns a runtime preference, plus the remote runtime
 * directory and user id, into an ordered list of socket paths.
 * probe_remote_socket_path_with_transport asks the transport for the directory and id as needed,
 * then tests the candidates with socket_exists until one exists. ScriptedHost records every
 * command it runs, so each case checks both the answer and exactly which commands the probe sent,
 * in order.
 */
#include "forward/ssh/remote_probe.hpp"

#include <map>

#include <gtest/gtest.h>

#include "forward/ssh/exec_capture.hpp"

namespace kestrelyn::forward::ssh {
namespace {

using error::ForwardError;
using remote::RemoteClient;
using remote::RuntimePreference;

// A host as the probes see it: what each command prints (or how it fails), and which paths are
// sockets. Every command run is recorded.
class ScriptedHost final : public RemoteProbeTransport {
 public:
  // Answers are keyed by exact command text. A value is the printed output, and an error text
  // becomes a general ForwardError. std::less<> lets find take a string_view directly.
  std::map<std::string, std::expected<std::string, std::string>, std::less<>> answers;
  // Paths that socket_exists reports as sockets; any other path fails.
  std::vector<std::string> sockets;
  // Every command asked for, socket tests included, in order; the cases compare this whole list.
  std::vector<std::string> ran;

  // A command with no scripted answer fails with "unexpected command", so any extra command the
  // probe runs turns up as an error and in ran.
  std::expected<std::string, ForwardError> exec_capture(std::string_view command) override {
    ran.emplace_back(command);
    auto found = answers.find(command);
    if (found == answers.end()) return std::unexpected(ForwardError::general("unexpected command"));
    if (!found->second) return std::unexpected(ForwardError::general(found->second.error()));
    return *found->second;
  }

  // Records the same test -S text that socket_test_command builds for a real session. On a miss it
  // returns the error text that a nonzero exit of that command produces, so probe errors match the
  // real session's.
  std::expected<void, ForwardError> socket_exists(std::string_view path) override {
    auto command = socket_test_command(path);
    ran.push_back(command);
    for (const auto& socket : sockets) {
      if (socket == path) return {};
    }
    return std::unexpected(ForwardError::general("remote command `" + command + "` exited with status 1"));
  }
};

// By default the client has the Docker path and the explicit flag off, so the probe searches the
// candidates rather than testing one fixed path.
RemoteClient client(RuntimePreference preference, std::string socket_path = "/var/run/docker.sock",
                    bool explicit_path = false) {
  RemoteClient out;
  out.username = "deploy";
  out.address = "10.0.0.5";
  out.port = 22;
  out.socket_path = std::move(socket_path);
  out.socket_path_explicit = explicit_path;
  out.runtime_preference = preference;
  return out;
}

// String copies of the two command constants, so they can serve as map keys and vector elements in
// the cases.
const std::string kDirCommand(kRuntimeDirCommand);
const std::string kIdCommand(kUserIdCommand);

TEST(RemoteProbe, CommandTexts) {
  EXPECT_EQ(kRuntimeDirCommand, "printf '%s' \"$XDG_RUNTIME_DIR\"");
  // The length is pinned as well as the text, so any change in quoting or spacing fails here.
  EXPECT_EQ(kRuntimeDirCommand.size(), 30u);
  EXPECT_EQ(socket_test_command("/tmp/a'b.sock"), "test -S '/tmp/a'\"'\"'b.sock'");
}

TEST(RemoteProbe, Candidates) {
  using V = std::vector<std::string>;
  struct Case {
    RuntimePreference preference;
    std::optional<std::string_view> dir;
    std::optional<std::string_view> uid;
    V expected;
  };
  // Auto lists Docker, then the per-user Podman socket, then the system Podman socket. Podman
  // drops Docker, and Docker lists only Docker. The directory is trimmed of blanks and trailing
  // slashes. When it is blank or absent, the trimmed user id builds /run/user/<id> without any
  // check, as abc shows; with neither, the per-user entry is left out.
  const Case cases[] = {
      {RuntimePreference::Auto, "/run/user/1000", "1000",
       V{"/var/run/docker.sock", "/run/user/1000/podman/podman.sock", "/run/podman/podman.sock"}},
      {RuntimePreference::Podman, "/run/user/1000//", std::nullopt,
       V{"/run/user/1000/podman/podman.sock", "/run/podman/podman.sock"}},
      {RuntimePreference::Podman, " ", " 501 ", V{"/run/user/501/podman/podman.sock", "/run/podman/podman.sock"}},
      {RuntimePreference::Podman, std::nullopt, "abc", V{"/run/user/abc/podman/podman.sock", "/run/podman/podman.sock"}},
      {RuntimePreference::Auto, std::nullopt, std::nullopt, V{"/var/run/docker.sock", "/run/podman/podman.sock"}},
      {RuntimePreference::Docker, "/run/user/1000", "1000", V{"/var/run/docker.sock"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_remote_socket_candidates(c.preference, c.dir, c.uid), c.expected)
        << remote::display_name(c.preference) << " " << c.dir.value_or("-") << " " << c.uid.value_or("-");
  }
}

// With an explicit path the preference is ignored: the trimmed path is tested once and no
// environment command runs.
TEST(RemoteProbe, FixedPathIsOnlyTested) {
  ScriptedHost host;
  host.sockets = {"/srv/engine.sock"};
  auto found = probe_remote_socket_path_with_transport(host, client(RuntimePreference::Podman, " /srv/engine.sock ", true));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, "/srv/engine.sock");
  EXPECT_EQ(host.ran, std::vector<std::string>{"test -S '/srv/engine.sock'"});

  ScriptedHost empty;
  // When the fixed path is not a socket, that test's own error is returned unchanged, not a
  // resolve failure.
  auto missing = probe_remote_socket_path_with_transport(empty, client(RuntimePreference::Auto, "/srv/x.sock", true));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(describe(missing.error()), "remote command `test -S '/srv/x.sock'` exited with status 1");
  // Only the single socket test ran; no fallback search follows.
  EXPECT_EQ(empty.ran.size(), 1u);
}

TEST(RemoteProbe, SearchesByPreference) {
  struct Case {
    const char* name;
    RuntimePreference preference;
    std::map<std::string, std::expected<std::string, std::string>, std::less<>> answers;
    std::vector<std::string> sockets;
    std::expected<std::string, std::string> outcome;
    std::vector<std::string> ran;
  };
  const std::string docker = "/var/run/docker.sock";
  const std::string system_podman = "/run/podman/podman.sock";
  // Under Auto the directory command runs before any test, and Docker found first ends the search.
  // The Docker preference runs no environment command. The user id is asked for only when the
  // directory is blank, and a failing id only drops its candidate. A failing directory command
  // ends the probe with its own error. When no candidate exists, the error names the client id and
  // the preference.
  const Case cases[] = {
      {"docker wins over podman under auto",
       RuntimePreference::Auto,
       {{kDirCommand, "/run/user/1000"}},
       {docker, system_podman},
       docker,
       {kDirCommand, "test -S '/var/run/docker.sock'"}},
      {"docker preference runs no environment command",
       RuntimePreference::Docker,
       {},
       {system_podman},
       std::unexpected("failed to resolve remote socket for deploy@10.0.0.5:22 using Docker"),
       {"test -S '/var/run/docker.sock'"}},
      {"a runtime directory spares the user id",
       RuntimePreference::Podman,
       {{kDirCommand, "/run/user/1000/"}},
       {"/run/user/1000/podman/podman.sock"},
       "/run/user/1000/podman/podman.sock",
       {kDirCommand, "test -S '/run/user/1000/podman/podman.sock'"}},
      {"the user id stands in for a missing runtime directory",
       RuntimePreference::Podman,
       {{kDirCommand, ""}, {kIdCommand, "501\n"}},
       {system_podman},
       system_podman,
       {kDirCommand, kIdCommand, "test -S '/run/user/501/podman/podman.sock'", "test -S '/run/podman/podman.sock'"}},
      {"a failing id -u only drops its candidate",
       RuntimePreference::Auto,
       {{kDirCommand, "  "}, {kIdCommand, std::unexpected("id: not found")}},
       {},
       std::unexpected("failed to resolve remote socket for deploy@10.0.0.5:22 using Auto"),
       {kDirCommand, kIdCommand, "test -S '/var/run/docker.sock'", "test -S '/run/podman/podman.sock'"}},
      {"a failing runtime directory command ends the probing",
       RuntimePreference::Auto,
       {{kDirCommand, std::unexpected("remote command `x` exited with status 1: XDG_RUNTIME_DIR: parameter not set")}},
       {docker},
       std::unexpected("remote command `x` exited with status 1: XDG_RUNTIME_DIR: parameter not set"),
       {kDirCommand}},
  };
  for (const auto& c : cases) {
    ScriptedHost host;
    host.answers = c.answers;
    host.sockets = c.sockets;
    auto found = probe_remote_socket_path_with_transport(host, client(c.preference));
    // Errors are turned into their describe text, so outcomes compare as plain strings.
    std::expected<std::string, std::string> outcome = found ? std::expected<std::string, std::string>(*found)
                                                            : std::unexpected(describe(found.error()));
    EXPECT_EQ(outcome, c.outcome) << c.name;
    // The command list is compared whole, so an extra, missing or reordered command fails the
    // case.
    EXPECT_EQ(host.ran, c.ran) << c.name;
  }
}

}  // namespace
}  // namespace kestrelyn::forward::ssh
