/*
 * Checks how RemoteClient::from_config turns a RemoteClientConfig into a client: the defaults it
 * fills in, how it handles the socket path and its explicit flag, and the id it builds from user,
 * address and port. It also checks the display names of runtime preferences. Finally it checks the
 * texts that ForwardError gives through describe and cause.
 */
#include "forward/remote/remote_client.hpp"

#include <gtest/gtest.h>

#include "forward/error.hpp"

namespace kestrelyn::forward::remote {
namespace {

// Sets only user, address, port and a password, so every other field shows the default that
// from_config picks; each test copies this config and changes one field.
RemoteClientConfig config() {
  RemoteClientConfig out;
  out.username = "deploy";
  out.address = "10.0.0.5";
  out.port = 22;
  out.auth = Authentication{Authentication::Password{"pw"}};
  return out;
}

TEST(RemoteClient, DefaultsAndStoredAddress) {
  auto client = RemoteClient::from_config(config());
  EXPECT_EQ(client.username, "deploy");
  EXPECT_EQ(client.auth, Authentication{Authentication::Password{"pw"}});
  EXPECT_EQ(client.socket_path, "/var/run/docker.sock");
  EXPECT_FALSE(client.socket_path_explicit);
  EXPECT_EQ(client.runtime_preference, RuntimePreference::Auto);
  EXPECT_EQ(client.connection_id, std::nullopt);
  EXPECT_EQ(client.id(), "deploy@10.0.0.5:22");

  // The address is used as stored, blank included, and so is the id.
  auto blank = config();
  blank.address = " 10.0.0.5";
  EXPECT_EQ(RemoteClient::from_config(blank).id(), "deploy@ 10.0.0.5:22");
}

TEST(RemoteClient, SocketPathAndFlag) {
  struct Case {
    const char* name;
    std::optional<std::string> socket_path;
    bool explicit_flag;
    std::string path;
    bool explicit_after;
  };
  // Each row sets the config's path and flag and gives the client's expected path and flag. The
  // path is trimmed, and a no-break space counts as blank. A path that trims to nothing, or is
  // absent, falls back to /var/run/docker.sock with the flag cleared, whatever was asked.
  const Case cases[] = {
      {"trimmed and kept explicit", "  /srv/engine.sock  ", true, "/srv/engine.sock", true},
      {"not explicit unless asked", "/srv/engine.sock", false, "/srv/engine.sock", false},
      {"blank is the default, never explicit", "   ", true, "/var/run/docker.sock", false},
      {"no-break space counts as blank", "\u00a0", true, "/var/run/docker.sock", false},
      {"absent is the default, never explicit", std::nullopt, true, "/var/run/docker.sock", false},
  };
  for (const auto& c : cases) {
    auto with_path = config();
    with_path.socket_path = c.socket_path;
    with_path.socket_path_explicit = c.explicit_flag;
    auto client = RemoteClient::from_config(with_path);
    // The case name goes into the failure message, so a failing row can be told apart inside the
    // loop.
    EXPECT_EQ(client.socket_path, c.path) << c.name;
    EXPECT_EQ(client.socket_path_explicit, c.explicit_after) << c.name;
  }
}

TEST(RemoteClient, PreferenceNames) {
  EXPECT_EQ(display_name(RuntimePreference::Docker), "Docker");
  EXPECT_EQ(display_name(RuntimePreference::Auto), "Auto");
}

// describe gives the display text for each error kind. A general error shows only its first
// argument; the second is kept apart and is returned only by cause.
TEST(ForwardErrorText, DisplayTexts) {
  using error::ForwardError;
  using error::ForwardErrorKind;
  // Each key appears as its algorithm, a space, then its fingerprint, with the expected key first
  // and the presented key after it.
  EXPECT_EQ(describe(ForwardError::host_key_mismatch({"ssh-ed25519", "A"}, {"ssh-rsa", "B"})),
            "ssh host key mismatch: expected ssh-ed25519 A, got ssh-rsa B");
  EXPECT_EQ(describe(ForwardError::host_key_untrusted({"ssh-ed25519", "SHA256:x"})),
            "untrusted ssh host key: ssh-ed25519 SHA256:x");
  EXPECT_EQ(describe(ForwardError::general("remote command `id -u` exited with status 1", "cause")),
            "remote command `id -u` exited with status 1");
  EXPECT_EQ(cause(ForwardError::general("text", "cause")), "cause");
  // An error built from a bare kind carries no cause, so cause yields nullopt.
  EXPECT_EQ(cause(ForwardError::of(ForwardErrorKind::ChannelOpenFailed)), std::nullopt);
  EXPECT_EQ(describe(ForwardError::ssh("Connection refused")), "SSH error: Connection refused");
  EXPECT_EQ(describe(ForwardError::io("broken pipe")), "IO error: broken pipe");
  EXPECT_EQ(describe(ForwardError::of(ForwardErrorKind::ConnectionTimeout)), "Connection timed out");
  EXPECT_EQ(describe(ForwardError::of(ForwardErrorKind::ChannelOpenFailed)), "Failed to open channel");
}

}  // namespace
}  // namespace kestrelyn::forward::remote
