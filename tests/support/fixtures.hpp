#pragma once

// The private fixtures that scripts/fixtures-start runs (engine, registries, sshd, podman),
// as the tests see them: through the KESTRELYN_TEST_* variables of the fixtures' env file.
//
//   TEST(ImagePush, ...) {
//     REQUIRE_FIXTURE("docker");
//     auto engine = kestrelyn::test::docker_fixture();
//     auto pushed = kestrelyn::test::run_docker(engine, {"push", ...});
//   }

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.hpp"

namespace kestrelyn::test {

// True under CI=true, where a missing fixture fails a test instead of skipping it.
bool under_ci();

// The variable's value; nothing when it is unset or empty.
std::optional<std::string> env_var(std::string_view name);

// Why the named fixture cannot be used ("docker", "quiet-docker", "registry", "auth-registry",
// "tls-registry", "tls-auth-registry", "ssh", "ssh-password", "podman"), or nothing when it can.
// An unknown name is a test bug and is reported the same way.
std::optional<std::string> missing_fixture(std::string_view name);

struct DockerFixture {
  std::string socket;       // /path/docker.sock
  std::string host;         // unix:///path/docker.sock
  std::string tcp;          // tcp://127.0.0.1:PORT
  std::string config_dir;   // DOCKER_CONFIG for the docker CLI: never the user's ~/.docker
  std::string wrapper_dir;  // holds the `docker` that turns `docker compose` into docker-compose
};

struct RegistryFixture {
  std::string address;  // 127.0.0.1:PORT, plain HTTP
  std::string user;     // empty for the registry without authentication
  std::string password;
};

struct SshFixture {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string key;             // private key without passphrase
  std::string passphrase_key;  // private key protected by `key_passphrase`
  std::string key_passphrase;
  std::string host_key_pub;    // the server's public host key (OpenSSH format)
  std::string known_hosts;     // a known_hosts file holding that key for [host]:port
  std::string password;        // empty where password logins are not offered
};

struct PodmanFixture {
  std::string socket;
};

// Each reads the variables as they are; call REQUIRE_FIXTURE first.
DockerFixture docker_fixture();
// An engine of its own (no TCP port) for the tests that watch every container of an engine,
// which on the shared one would see other tests' containers come and go. Its tests hold the
// "quiet-engine" lock, so they run one at a time.
DockerFixture quiet_docker_fixture();
RegistryFixture registry_fixture();
RegistryFixture auth_registry_fixture();
// The registries served over TLS with a certificate of the fixtures' own authority.
RegistryFixture tls_registry_fixture();
RegistryFixture tls_auth_registry_fixture();
// The PEM file of that authority.
std::string registry_ca_file();
SshFixture ssh_fixture();
PodmanFixture podman_fixture();

// The docker command-line tool that matches the fixture engine (Debian's, else any on PATH).
std::string docker_cli();

// Runs the docker CLI against the fixture engine with its private DOCKER_CONFIG.
// `options.env` may override both.
ProcessResult run_docker(const DockerFixture& engine, std::vector<std::string> args,
                         ProcessOptions options = {});

// A name no other test running at the same time uses: prefix, pid and a counter.
std::string unique_name(std::string_view prefix);

// A busybox httpd container named `name`, serving /etc from its port 8080 published on a loopback
// port of its own. The port is only a guess (nothing listens on it when asked, but the engine may
// have given it to another test's container without a listener of its own), so a port the engine
// calls taken is replaced by a fresh one a few times before the failure stands.
struct PublishedWeb {
  ProcessResult ran;  // of the last `docker run`
  std::uint16_t port = 0;
  std::string id;  // the container's, once it runs
};
PublishedWeb run_published_httpd(const DockerFixture& engine, const std::string& name);

}  // namespace kestrelyn::test

// Skips the test when the fixture is missing, or fails it under CI=true.
#define REQUIRE_FIXTURE(name)                                                       \
  do {                                                                              \
    if (auto kestrelyn_missing_ = ::kestrelyn::test::missing_fixture(name)) {       \
      if (::kestrelyn::test::under_ci()) FAIL() << *kestrelyn_missing_;             \
      GTEST_SKIP() << *kestrelyn_missing_;                                          \
    }                                                                               \
  } while (false)
