/*
 * Runs the SSH session engine against the private sshd fixture, and against Docker where a test
 * needs it; each test first names its fixtures with REQUIRE_FIXTURE. connect_authenticated takes a
 * client, a host-key policy, SessionLimits and a label, and returns either a Session or a
 * ForwardError. Tests check its failures for untrusted or mismatched host keys, bad credentials,
 * timeouts and refused connections. On success they call exec_capture and socket_exists on the
 * same session. The last test goes through resolve_remote_socket_path_with_policy, an awaitable
 * that run_awaitable drives to completion, which connects and probes in one call.
 */
#include "forward/ssh/session.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "forward/resolve_socket.hpp"
#include "forward/ssh/exec_capture.hpp"
#include "tests/forward/ssh_test_host.hpp"
#include "tests/support/await.hpp"

namespace kestrelyn::forward::ssh {
namespace {

namespace host = test::ssh_host;
using error::ForwardError;
using error::ForwardErrorKind;
using namespace std::chrono_literals;

// The engine socket path comes from KESTRELYN_TEST_DOCKER_SOCK; when that is unset, the path is
// empty.
std::string docker_socket() { return test::env_var("KESTRELYN_TEST_DOCKER_SOCK").value_or(""); }

// Reduces a connect result to one string, "connected" or the error text, so a success and a
// failure can be checked with one EXPECT_EQ.
std::string text_of(const std::expected<std::unique_ptr<Session>, ForwardError>& session) {
  return session ? std::string("connected") : describe(session.error());
}

TEST(SshSessionEngine, KeyLoginRunsCommands) {
  REQUIRE_FIXTURE("ssh");
  REQUIRE_FIXTURE("docker");
  // The client's explicit socket path is the engine's socket, which socket_exists is later
  // expected to find.
  auto session = connect_authenticated(host::client_with(host::key_auth(), docker_socket()), host::trusted_policy(),
                                       SessionLimits{}, "test");
  ASSERT_TRUE(session.has_value()) << describe(session.error());
  auto& s = **session;

  using Outcome = std::expected<std::string, std::string>;
  // Wraps exec_capture so each case compares output or error text as a single std::expected.
  auto run = [&](std::string_view command) -> Outcome {
    auto out = s.exec_capture(command);
    if (!out) return std::unexpected(describe(out.error()));
    return *out;
  };
  struct Case {
    std::string command;
    Outcome outcome;
  };
  // The scripted capture outcomes, now from a real shell: a status with trimmed standard error,
  // standard output when nothing went to standard error, a byte that is not valid UTF-8, and a
  // shell that kills itself with TERM, so the channel ends with a signal instead of a status.
  const Case cases[] = {
      {"printf 'a b\\n'", "a b\n"},
      {"printf out; printf ' no such thing \\n' >&2; exit 2",
       std::unexpected("remote command `printf out; printf ' no such thing \\n' >&2; exit 2` exited with status 2: "
                       "no such thing")},
      {"printf ' only out '; exit 3", std::unexpected("remote command `printf ' only out '; exit 3` exited with status 3: only out")},
      {"printf '\\377'", std::unexpected("remote command `printf '\\377'` returned non-UTF8 output")},
      {"kill -TERM $$", std::unexpected("remote command `kill -TERM $$` terminated by signal TERM")},
      {std::string(kRuntimeDirCommand), Outcome(std::in_place)},
  };
  for (const auto& c : cases) {
    auto outcome = run(c.command);
    // The runtime directory depends on the host's session setup; only its success matters.
    if (c.command == kRuntimeDirCommand) {
      EXPECT_TRUE(outcome.has_value()) << outcome.error();
      continue;
    }
    EXPECT_EQ(outcome, c.outcome) << c.command;
  }

  EXPECT_TRUE(s.socket_exists(docker_socket()).has_value());
  // The apostrophe in the path shows that socket_exists quotes it before running test -S, as the
  // error text spells out.
  auto missing = s.socket_exists("/nonexistent/it's.sock");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(describe(missing.error()), "remote command `test -S '/nonexistent/it'\"'\"'s.sock'` exited with status 1");
}

TEST(SshSessionEngine, CommandsHaveATimeLimit) {
  REQUIRE_FIXTURE("ssh");
  SessionLimits limits;
  // A half-second command limit, so the five-second sleep below overruns it.
  limits.command = 500ms;
  auto session = connect_authenticated(host::client_with(host::key_auth(), "/x"), host::trusted_policy(), limits, "test");
  ASSERT_TRUE(session.has_value()) << describe(session.error());
  auto started = std::chrono::steady_clock::now();
  auto slept = (*session)->exec_capture("sleep 5");
  ASSERT_FALSE(slept.has_value());
  EXPECT_EQ(describe(slept.error()), "remote command `sleep 5` did not finish within 500 ms");
  // Well under the five seconds the sleep would take, so the limit, not the command finishing,
  // ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  // The session is still good for the next command.
  auto next = (*session)->exec_capture("printf ok");
  ASSERT_TRUE(next.has_value()) << describe(next.error());
  EXPECT_EQ(*next, "ok");
}

// A host without a stored key, or with another one, fails before any credential is sent: sshd
// names a user in its log as soon as it is asked to authenticate one, and never names these.
TEST(SshSessionEngine, UntrustedAndMismatchedHostKeysSendNoCredential) {
  REQUIRE_FIXTURE("ssh");
  // The host key's algorithm and fingerprint as ssh-keygen reports them; the untrusted error is
  // expected to carry exactly this identity.
  auto presented = host::host_key_identity();
  auto untrusted_user = host::unique_user("untrusted");
  auto mismatch_user = host::unique_user("mismatch");

  auto untrusted = connect_authenticated(host::client_with(host::key_auth(), "/x", untrusted_user),
                                         host_key::HostKeyPolicy::untrusted(), SessionLimits{}, "test");
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error(), ForwardError::host_key_untrusted(presented));
  EXPECT_EQ(describe(untrusted.error()),
            "untrusted ssh host key: " + presented.algorithm + " " + presented.fingerprint);

  std::string wrong = presented.fingerprint;
  // Changes only the last character of the real fingerprint, so the algorithm matches and only the
  // fingerprint differs.
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
  auto mismatched = connect_authenticated(host::client_with(host::key_auth(), "/x", mismatch_user),
                                          host_key::HostKeyPolicy::expect(presented.algorithm, wrong), SessionLimits{}, "test");
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_EQ(describe(mismatched.error()), "ssh host key mismatch: expected " + presented.algorithm + " " + wrong +
                                              ", got " + presented.algorithm + " " + presented.fingerprint);

  // The same attempt with the right key does reach authentication, and sshd logs the user.
  auto control_user = host::unique_user("control");
  // A wrong password still needs an authentication request, so this attempt fails but should make
  // sshd log its user.
  auto control = connect_authenticated(host::client_with(host::password_auth("wrong"), "/x", control_user),
                                       host::trusted_policy(), SessionLimits{}, "test");
  ASSERT_FALSE(control.has_value());
  // If sshd never logs even this user, the absent names below would prove nothing, so the test
  // stops here.
  ASSERT_TRUE(host::wait_for_log(control_user, 10s)) << "sshd does not log users; the check would prove nothing";
  auto log = host::sshd_log();
  // Neither user tried against a rejected host key may appear anywhere in the log.
  EXPECT_EQ(log.find(untrusted_user), std::string::npos);
  EXPECT_EQ(log.find(mismatch_user), std::string::npos);
}

TEST(SshSessionEngine, AuthenticationFailures) {
  REQUIRE_FIXTURE("ssh");
  auto fixture = test::ssh_fixture();
  auto passphrase_key = test::read_file(fixture.passphrase_key);

  // The passphrase-protected key is passed on its own; only the decode failure prefix is checked,
  // since the rest of the text is not pinned.
  auto encrypted = connect_authenticated(
      host::client_with({remote::Authentication::PublicKey{passphrase_key}}, "/x"), host::trusted_policy(),
      SessionLimits{}, "test");
  ASSERT_FALSE(encrypted.has_value());
  EXPECT_TRUE(describe(encrypted.error()).starts_with("Failed to decode secret key: ")) << describe(encrypted.error());

  // Text that is no key at all fails with the same prefix.
  auto garbage = connect_authenticated(
      host::client_with({remote::Authentication::PublicKey{"not a key"}}, "/x"), host::trusted_policy(), SessionLimits{}, "test");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(describe(garbage.error()).starts_with("Failed to decode secret key: ")) << describe(garbage.error());

  // Someone else's key is turned down by the server.
  test::TempDir dir;
  auto other = dir / "other";
  // A freshly generated key that the server was never given, so it decodes fine and the failure
  // comes from the server's refusal.
  ASSERT_EQ(test::run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", other.string()}).exit_code, 0);
  auto stranger = connect_authenticated(
      host::client_with({remote::Authentication::PublicKey{test::read_file(other)}}, "/x"), host::trusted_policy(),
      SessionLimits{}, "test");
  // A refused key gives a text naming the publickey method.
  EXPECT_EQ(text_of(stranger), "Authentication (with publickey) failed");
}

TEST(SshSessionEngine, PasswordLogins) {
  REQUIRE_FIXTURE("ssh-password");
  auto fixture = test::ssh_fixture();
  auto wrong = connect_authenticated(host::client_with(host::password_auth(fixture.password + "x"), "/x"),
                                     host::trusted_policy(), SessionLimits{}, "test");
  // A wrong password gives the password-specific failure text; the right one logs in.
  EXPECT_EQ(text_of(wrong), "Authentication (with password) failed");

  auto right = connect_authenticated(host::client_with(host::password_auth(fixture.password), "/x"),
                                     host::trusted_policy(), SessionLimits{}, "test");
  ASSERT_TRUE(right.has_value()) << describe(right.error());
  auto who = (*right)->exec_capture("id -u");
  ASSERT_TRUE(who.has_value());
  // The output of id -u is normalised, trimming its newline, before it is compared with the
  // fixture user's id.
  EXPECT_EQ(normalize_shell_output(*who), "0");
}

TEST(SshSessionEngine, ConnectionFailures) {
  REQUIRE_FIXTURE("ssh");
  // The silent listener accepts the TCP connection but never answers, so only the connect limit
  // can end the attempt.
  host::SilentListener silent;
  SessionLimits limits;
  limits.connect = 1s;
  auto client = host::client_with(host::key_auth(), "/x");
  client.port = silent.port();
  auto started = std::chrono::steady_clock::now();
  auto stalled = connect_authenticated(client, host::trusted_policy(), limits, "test");
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(text_of(stalled), "SSH connection timeout");
  // The attempt must last at least the one-second limit and end well before eight seconds.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 8s);

  // closed_port returns the port of a listener that has already been closed, so the connection is
  // refused at once.
  client.port = host::closed_port();
  auto refused = connect_authenticated(client, host::trusted_policy(), SessionLimits{}, "test");
  ASSERT_FALSE(refused.has_value());
  // A refused connection is reported with the SSHError kind and the system text after the prefix,
  // not as a timeout.
  EXPECT_EQ(refused.error().kind, ForwardErrorKind::SSHError);
  EXPECT_TRUE(describe(refused.error()).starts_with("SSH error: ")) << describe(refused.error());
}

TEST(SshSessionEngine, ResolvesTheRemoteSocket) {
  REQUIRE_FIXTURE("ssh");
  REQUIRE_FIXTURE("docker");
  auto found = test::run_awaitable(
      resolve_remote_socket_path_with_policy(host::client_with(host::key_auth(), " " + docker_socket()), host::trusted_policy()));
  ASSERT_TRUE(found.has_value()) << describe(found.error());
  EXPECT_EQ(*found, docker_socket());

  auto missing = test::run_awaitable(
      resolve_remote_socket_path_with_policy(host::client_with(host::key_auth(), "/run/none.sock"), host::trusted_policy()));
  ASSERT_FALSE(missing.has_value());
  // An explicit path that is not a socket gives back the test command's own error unchanged.
  EXPECT_EQ(describe(missing.error()), "remote command `test -S '/run/none.sock'` exited with status 1");

  auto untrusted = test::run_awaitable(resolve_remote_socket_path_with_policy(
      host::client_with(host::key_auth(), docker_socket()), host_key::HostKeyPolicy::untrusted()));
  ASSERT_FALSE(untrusted.has_value());
  // An untrusted host key makes the whole resolve fail with HostKeyUntrusted.
  EXPECT_EQ(untrusted.error().kind, ForwardErrorKind::HostKeyUntrusted);
}

}  // namespace
}  // namespace kestrelyn::forward::ssh
