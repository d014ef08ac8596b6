/*
 * Tests the local resolution helpers: picking a socket among candidate paths, keeping that answer
 * current as sockets and their folders come and go, and mapping each local connection type to an
 * endpoint. ScopedEnv lets a test point XDG_RUNTIME_DIR or HOME at a temporary folder and puts the
 * old value back afterwards.
 */
#include "core/host_resolver/resolve.hpp"

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace kestrelyn::host_resolver {
namespace {

using runtime::RuntimePreference;
using state::DockerClient;

// Sets or unsets one environment variable for its scope, and on destruction restores the earlier
// value, or unsets the variable if it was absent before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before setenv, since the pointer getenv returned may not survive the
    // change.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a raw pointer, so the name must outlive the object; the callers here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LocalSocket, TheFirstCandidateThatExistsElseTheFirst) {
  test::TempDir runtime_dir;
  // The trailing slash checks that the resolver joins the Podman path without doubling it, as the
  // exact match below expects.
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime_dir.path().string() + "/");
  auto rootless = runtime_dir / "podman/podman.sock";

  // Nothing at the rootless path yet: it is still the first Podman candidate, unless the
  // rootful socket exists on this machine.
  auto before = resolve_local_client_socket_path(RuntimePreference::Podman, std::nullopt);
  EXPECT_TRUE(before == rootless.string() || before == "/run/podman/podman.sock") << before;

  std::filesystem::create_directories(rootless.parent_path());
  test::write_file(rootless, "");
  EXPECT_EQ(resolve_local_client_socket_path(RuntimePreference::Podman, std::nullopt), rootless.string());

  // A configured path is used even when nothing is there.
  EXPECT_EQ(resolve_local_client_socket_path(RuntimePreference::Auto, std::string_view{" /nonexistent.sock "}),
            "/nonexistent.sock");
}

// The kept answer follows sockets appearing and going, at any candidate, in folders that come
// and go too.
TEST(LocalSocket, AKeptAnswerFollowsTheSockets) {
  test::TempDir dir;
  const std::string first = (dir / "a/first.sock").string();
  const std::string second = (dir / "b/second.sock").string();
  const std::string third = (dir / "third.sock").string();
  // The answer is the first candidate that exists, else the first candidate: with only third
  // present it is third, and once first is removed it falls back to second.
  const std::vector<std::string> candidates{first, second, third};
  struct Step {
    std::string name;
    std::function<void()> change;
    std::string expected;
  } steps[] = {
      {"none", [] {}, first},
      {"the last", [&] { test::write_file(third, ""); }, third},
      {"the middle, with its folder",
       [&] {
         std::filesystem::create_directory(dir / "b");
         test::write_file(second, "");
       },
       second},
      {"the first", [&] {
         std::filesystem::create_directory(dir / "a");
         test::write_file(first, "");
       },
       first},
      {"the first gone", [&] { std::filesystem::remove(first); }, second},
      {"the middle's folder renamed", [&] { std::filesystem::rename(dir / "b", dir / "b2"); }, third},
      {"the folder back", [&] { std::filesystem::rename(dir / "b2", dir / "b"); }, second},
      {"all gone", [&] {
         std::filesystem::remove_all(dir / "b");
         std::filesystem::remove(third);
       },
       first},
  };
  base::fs::PathWatch watch;
  LocalSocketLookup lookup;
  for (const auto& step : steps) {
    step.change();
    // Each state is asked twice after refreshing the watch, so the lookup's kept answer is checked
    // as well as a fresh one.
    for (int again = 0; again < 2; ++again) {
      watch.refresh();
      EXPECT_EQ(lookup.first_existing(candidates, watch), step.expected) << step.name;
    }
  }
}

TEST(LocalEndpoint, EachConnectionTypeNamesItsEndpoint) {
  test::TempDir home;
  // HOME points at a temporary folder so the Colima and Podman machine socket paths land under it.
  ScopedEnv home_variable("HOME", home.path().string());
  auto settings = [](LocalConnectionType type, std::optional<std::string> tcp = std::nullopt) {
    LocalTarget target;
    target.settings.local_connection_type = type;
    target.settings.tcp_address = std::move(tcp);
    target.settings.docker_socket_path = "/configured.sock";
    return target;
  };
  struct Case {
    LocalTarget target;
    std::expected<DockerClient, std::string> expected;
  } cases[] = {
      {settings(LocalConnectionType::Socket), DockerClient{DockerClient::Local{"LOCALHOST", "/configured.sock"}}},
      {settings(LocalConnectionType::Tcp, "tcp://10.0.0.5:2375"), DockerClient{DockerClient::Tcp{"TCP", "http://10.0.0.5:2375"}}},
      {settings(LocalConnectionType::Tcp, ""), DockerClient{DockerClient::Tcp{"TCP", "http://"}}},
      {settings(LocalConnectionType::Tcp), std::unexpected("tcpAddress is required for local TCP mode")},
      {settings(LocalConnectionType::Wsl2), std::unexpected("WSL2 connections are only available on Windows")},
      {settings(LocalConnectionType::AppleContainer), DockerClient{DockerClient::AppleContainer{"LOCALHOST"}}},
      {settings(LocalConnectionType::Colima),
       DockerClient{DockerClient::Local{"LOCALHOST", (home / ".colima/default/docker.sock").string()}}},
      {settings(LocalConnectionType::PodmanMachine),
       DockerClient{DockerClient::Local{"LOCALHOST",
                                        (home / ".local/share/containers/podman/machine/podman.sock").string()}}},
  };
  for (const auto& c : cases) {
    auto endpoint = local_endpoint(c.target);
    if (c.expected) {
      ASSERT_TRUE(endpoint.has_value()) << describe(endpoint.error());
      EXPECT_EQ(*endpoint, *c.expected);
    } else {
      ASSERT_FALSE(endpoint.has_value());
      EXPECT_EQ(describe(endpoint.error()), c.expected.error());
    }
  }

  // Saved TCP hosts keep their own id, so two hosts at one address are two cache entries.
  EXPECT_NE(resolve_tcp_docker_client("a", "h:1").id(), resolve_tcp_docker_client("b", "h:1").id());
}

}  // namespace
}  // namespace kestrelyn::host_resolver
