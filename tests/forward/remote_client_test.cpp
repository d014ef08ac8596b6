#include "forward/remote/remote_client.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "forward/error.hpp"

namespace kestrelyn::forward::remote {
namespace {

using nlohmann::json;

json base() {
  return json{{"username", "deploy"}, {"address", "10.0.0.5"}, {"port", 22}, {"auth", {{"password", "pw"}}}};
}

json with(json value, const std::string& key, json member) {
  value[key] = std::move(member);
  return value;
}

json without(json value, const std::string& key) {
  value.erase(key);
  return value;
}

TEST(RemoteClient, ReadsTheConfigurationWithItsDefaults) {
  auto client = read_remote_client(base());
  ASSERT_TRUE(client.has_value()) << client.error();
  EXPECT_EQ(client->username, "deploy");
  EXPECT_EQ(client->auth, Authentication{Authentication::Password{"pw"}});
  EXPECT_EQ(client->socket_path, "/var/run/docker.sock");
  EXPECT_FALSE(client->socket_path_explicit);
  EXPECT_EQ(client->runtime_preference, RuntimePreference::Auto);
  EXPECT_EQ(client->connection_id, std::nullopt);
  EXPECT_EQ(client->id(), "deploy@10.0.0.5:22");
}

TEST(RemoteClient, SocketPathAndFlagAfterReading) {
  struct Case {
    const char* name;
    json socket_path;  // null: the key is left out
    bool explicit_flag;
    std::string path;
    bool explicit_after;
  };
  const Case cases[] = {
      {"trimmed and kept explicit", "  /srv/engine.sock  ", true, "/srv/engine.sock", true},
      {"not explicit unless asked", "/srv/engine.sock", false, "/srv/engine.sock", false},
      {"blank is the default, never explicit", "   ", true, "/var/run/docker.sock", false},
      {"no-break space counts as blank", "\u00a0", true, "/var/run/docker.sock", false},
      {"absent is the default, never explicit", nullptr, true, "/var/run/docker.sock", false},
  };
  for (const auto& c : cases) {
    auto config = with(base(), "socketPathExplicit", c.explicit_flag);
    if (!c.socket_path.is_null()) config["socketPath"] = c.socket_path;
    auto client = read_remote_client(config);
    ASSERT_TRUE(client.has_value()) << c.name << ": " << client.error();
    EXPECT_EQ(client->socket_path, c.path) << c.name;
    EXPECT_EQ(client->socket_path_explicit, c.explicit_after) << c.name;
  }
}

TEST(RemoteClient, AcceptedVariations) {
  auto podman = read_remote_client(with(base(), "runtimePreference", "podman"));
  ASSERT_TRUE(podman.has_value());
  EXPECT_EQ(podman->runtime_preference, RuntimePreference::Podman);

  auto key = read_remote_client(with(base(), "auth", {{"publicKey", "-----BEGIN KEY-----"}}));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->auth, Authentication{Authentication::PublicKey{"-----BEGIN KEY-----"}});

  auto port_zero = read_remote_client(with(base(), "port", 0));
  ASSERT_TRUE(port_zero.has_value());
  EXPECT_EQ(port_zero->port, 0);

  auto extra = read_remote_client(with(with(base(), "label", "x"), "connectionId", nullptr));
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(extra->connection_id, std::nullopt);

  auto named = read_remote_client(with(base(), "connectionId", "host-1"));
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->connection_id, "host-1");

  // The address is used as stored, blank included, and so is the id.
  auto blank = read_remote_client(with(base(), "address", " 10.0.0.5"));
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(blank->id(), "deploy@ 10.0.0.5:22");
}

TEST(RemoteClient, RefusedConfigurations) {
  struct Case {
    const char* name;
    json value;
    std::string message_part;
  };
  const Case cases[] = {
      {"no port", without(base(), "port"), "missing field `port`"},
      {"no username", without(base(), "username"), "missing field `username`"},
      {"no auth", without(base(), "auth"), "missing field `auth`"},
      {"port too large", with(base(), "port", 65536), "u16"},
      {"port as text", with(base(), "port", "22"), "u16"},
      {"username not text", with(base(), "username", 5), "a string"},
      {"flag not a boolean", with(base(), "socketPathExplicit", "yes"), "a boolean"},
      {"socket path a number", with(base(), "socketPath", 3), "a string"},
      {"auth a bare word", with(base(), "auth", "password"), "auth"},
      {"auth of another kind", with(base(), "auth", {{"token", "x"}}), "unknown variant `token`"},
      {"auth with two kinds", with(base(), "auth", {{"password", "a"}, {"publicKey", "b"}}), "exactly one key"},
      {"auth without text", with(base(), "auth", {{"password", 1}}), "must be a string"},
      {"preference in capitals", with(base(), "runtimePreference", "Docker"), "unknown variant `Docker`"},
      {"not an object", json("deploy"), "struct RemoteClientConfig"},
      {"null", json(nullptr), "struct RemoteClientConfig"},
  };
  for (const auto& c : cases) {
    auto client = read_remote_client(c.value);
    ASSERT_FALSE(client.has_value()) << c.name;
    EXPECT_NE(client.error().find(c.message_part), std::string::npos) << c.name << ": " << client.error();
  }
}

TEST(RemoteClient, PreferenceNames) {
  EXPECT_EQ(json_text(RuntimePreference::Docker), "docker");
  EXPECT_EQ(display_name(RuntimePreference::Docker), "Docker");
  EXPECT_EQ(json_text(RuntimePreference::Podman), "podman");
  EXPECT_EQ(display_name(RuntimePreference::Auto), "Auto");
}

TEST(ForwardErrorText, DisplayTexts) {
  using error::ForwardError;
  using error::ForwardErrorKind;
  EXPECT_EQ(describe(ForwardError::host_key_mismatch({"ssh-ed25519", "A"}, {"ssh-rsa", "B"})),
            "ssh host key mismatch: expected ssh-ed25519 A, got ssh-rsa B");
  EXPECT_EQ(describe(ForwardError::host_key_untrusted({"ssh-ed25519", "SHA256:x"})),
            "untrusted ssh host key: ssh-ed25519 SHA256:x");
  EXPECT_EQ(describe(ForwardError::general("remote command `id -u` exited with status 1", "cause")),
            "remote command `id -u` exited with status 1");
  EXPECT_EQ(cause(ForwardError::general("text", "cause")), "cause");
  EXPECT_EQ(cause(ForwardError::of(ForwardErrorKind::ChannelOpenFailed)), std::nullopt);
  EXPECT_EQ(describe(ForwardError::ssh("Connection refused")), "SSH error: Connection refused");
  EXPECT_EQ(describe(ForwardError::io("broken pipe")), "IO error: broken pipe");
  EXPECT_EQ(describe(ForwardError::of(ForwardErrorKind::ConnectionTimeout)), "Connection timed out");
  EXPECT_EQ(describe(ForwardError::of(ForwardErrorKind::ChannelOpenFailed)), "Failed to open channel");
}

}  // namespace
}  // namespace kestrelyn::forward::remote
