#include "daemon/adapters/ssh_remote_client.hpp"

#include <gtest/gtest.h>

#include "base/text/base64.hpp"

namespace kestrelyn::adapters {
namespace {

using forward::remote::Authentication;
using forward::remote::RuntimePreference;
using host_resolver::HostResolveError;
using host_resolver::RemoteTarget;

RemoteTarget target(std::string auth_type, std::string credential) {
  RemoteTarget out;
  out.id = "host-1";
  out.label = "Lab";
  out.username = "deploy";
  out.address = " 10.0.0.5";
  out.port = 2222;
  out.auth_type = std::move(auth_type);
  out.credential = std::move(credential);
  return out;
}

TEST(SshRemoteClient, BuiltFromTheSavedHost) {
  auto key = target("key", base::text::base64_encode("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
  key.runtime_preference = runtime::RuntimePreference::Podman;
  auto client = build_remote_client(key);
  ASSERT_TRUE(client.has_value()) << describe(client.error());
  EXPECT_EQ(client->auth, Authentication{Authentication::PublicKey{"-----BEGIN OPENSSH PRIVATE KEY-----\n"}});
  EXPECT_EQ(client->runtime_preference, RuntimePreference::Podman);
  EXPECT_EQ(client->id(), "deploy@ 10.0.0.5:2222");
  EXPECT_EQ(client->socket_path, "/var/run/docker.sock");
  EXPECT_FALSE(client->socket_path_explicit);
  EXPECT_EQ(client->connection_id, std::nullopt);

  // A password keeps its blanks.
  auto password = build_remote_client(target("password", base::text::base64_encode(" pw ")));
  ASSERT_TRUE(password.has_value());
  EXPECT_EQ(password->auth, Authentication{Authentication::Password{" pw "}});
}

TEST(SshRemoteClient, SocketPath) {
  struct Case {
    std::optional<std::string> stored;
    std::string path;
    bool fixed;
  };
  const Case cases[] = {
      {std::nullopt, "/var/run/docker.sock", false},
      {"   ", "/var/run/docker.sock", false},
      {" /srv/engine.sock ", "/srv/engine.sock", true},
  };
  for (const auto& c : cases) {
    auto host = target("password", base::text::base64_encode("pw"));
    host.socket_path = c.stored;
    auto client = build_remote_client(host);
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->socket_path, c.path) << c.stored.value_or("(none)");
    EXPECT_EQ(client->socket_path_explicit, c.fixed) << c.stored.value_or("(none)");
  }
}

TEST(SshRemoteClient, Faults) {
  struct Case {
    RemoteTarget host;
    HostResolveError error;
  };
  const Case cases[] = {
      // The credential is decoded before the auth type is looked at.
      {target("token", "cHc"), HostResolveError::other("decode host credential: ")},
      {target("token", base::text::base64_encode("\xff")), HostResolveError::other("decode host credential utf8: ")},
      {target("token", base::text::base64_encode("pw")), HostResolveError::db("invalid ssh auth_type 'token'")},
  };
  for (const auto& c : cases) {
    auto client = build_remote_client(c.host);
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().kind, c.error.kind) << c.error.text;
    EXPECT_TRUE(client.error().text.starts_with(c.error.text)) << client.error().text;
  }
}

TEST(SshRemoteClient, HostKeyPolicy) {
  auto host = target("password", "cHc=");
  EXPECT_EQ(host_key_policy_for_host(host), forward::host_key::HostKeyPolicy::untrusted());
  host.host_key_algorithm = "ssh-ed25519";
  EXPECT_EQ(host_key_policy_for_host(host), forward::host_key::HostKeyPolicy::untrusted());
  host.host_key_fingerprint = "SHA256:x";
  EXPECT_EQ(host_key_policy_for_host(host), forward::host_key::HostKeyPolicy::expect("ssh-ed25519", "SHA256:x"));
  host.host_key_algorithm = "";
  EXPECT_EQ(host_key_policy_for_host(host), forward::host_key::HostKeyPolicy::expect("", "SHA256:x"));
  host.host_key_algorithm.reset();
  EXPECT_EQ(host_key_policy_for_host(host), forward::host_key::HostKeyPolicy::untrusted());
}

}  // namespace
}  // namespace kestrelyn::adapters
