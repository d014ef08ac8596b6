/*
 * Reads the test fixtures' KESTRELYN_TEST_* environment variables into the fixture structs, checks
 * that a named fixture has every variable it needs, and runs the docker CLI and a published
 * busybox httpd against a fixture engine. missing_fixture and the fixture readers all go through
 * env_var, which treats an empty variable as unset. A fixture therefore counts as present only
 * when each of its required variables is non-empty. The readers never fail: an absent variable
 * becomes an empty string, so tests call REQUIRE_FIXTURE before reading.
 */
#include "tests/support/fixtures.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

#include <fmt/format.h>

#include "tests/support/loopback_port.hpp"

namespace kestrelyn::test {

namespace {

// The variables each fixture cannot do without.
const std::map<std::string_view, std::vector<std::string_view>>& required_variables() {
  // Keys are the fixture names missing_fixture accepts. As a function-local static, the table is
  // built once on first use, and its string_views point at literals that live for the whole
  // program. ssh and ssh-password share KESTRELYN_TEST_SSH_HOST, and both TLS registries need
  // KESTRELYN_TEST_REGISTRY_CA.
  static const std::map<std::string_view, std::vector<std::string_view>> table{
      {"docker",
       {"KESTRELYN_TEST_DOCKER_SOCK", "KESTRELYN_TEST_DOCKER_HOST", "KESTRELYN_TEST_DOCKER_TCP",
        "KESTRELYN_TEST_DOCKER_CONFIG", "KESTRELYN_TEST_DOCKER_WRAPPER_DIR"}},
      {"quiet-docker",
       {"KESTRELYN_TEST_QUIET_DOCKER_SOCK", "KESTRELYN_TEST_QUIET_DOCKER_HOST", "KESTRELYN_TEST_QUIET_DOCKER_CONFIG"}},
      {"registry", {"KESTRELYN_TEST_REGISTRY"}},
      {"auth-registry",
       {"KESTRELYN_TEST_AUTH_REGISTRY", "KESTRELYN_TEST_AUTH_REGISTRY_USER",
        "KESTRELYN_TEST_AUTH_REGISTRY_PASSWORD"}},
      {"tls-registry", {"KESTRELYN_TEST_TLS_REGISTRY", "KESTRELYN_TEST_REGISTRY_CA"}},
      {"tls-auth-registry",
       {"KESTRELYN_TEST_TLS_AUTH_REGISTRY", "KESTRELYN_TEST_TLS_AUTH_REGISTRY_USER",
        "KESTRELYN_TEST_TLS_AUTH_REGISTRY_PASSWORD", "KESTRELYN_TEST_REGISTRY_CA"}},
      {"ssh",
       {"KESTRELYN_TEST_SSH_HOST", "KESTRELYN_TEST_SSH_PORT", "KESTRELYN_TEST_SSH_USER",
        "KESTRELYN_TEST_SSH_KEY", "KESTRELYN_TEST_SSH_PASSPHRASE_KEY",
        "KESTRELYN_TEST_SSH_KEY_PASSPHRASE", "KESTRELYN_TEST_SSH_HOST_KEY_PUB",
        "KESTRELYN_TEST_SSH_KNOWN_HOSTS"}},
      {"ssh-password", {"KESTRELYN_TEST_SSH_HOST", "KESTRELYN_TEST_SSH_PASSWORD"}},
      {"podman", {"KESTRELYN_TEST_PODMAN_SOCK"}},
  };
  return table;
}

// Gives "" when the variable is unset or empty, so the fixture structs hold plain strings rather
// than optionals.
std::string var_or_empty(std::string_view name) { return env_var(name).value_or(""); }

// An engine's variables under PREFIX (the fixtures write PREFIX_SOCK, _HOST, _TCP and _CONFIG);
// the compose wrapper is the same for every engine.
DockerFixture engine_fixture(const std::string& prefix) {
  // For the prefix KESTRELYN_TEST_QUIET_DOCKER this also reads _TCP, which quiet-docker does not
  // require, so tcp may come back empty. The wrapper directory is always taken from the docker
  // fixture's variable.
  return {var_or_empty(prefix + "_SOCK"), var_or_empty(prefix + "_HOST"), var_or_empty(prefix + "_TCP"),
          var_or_empty(prefix + "_CONFIG"), var_or_empty("KESTRELYN_TEST_DOCKER_WRAPPER_DIR")};
}

}  // namespace

// Only the exact value "true" counts; "1" or "TRUE" leave CI mode off.
bool under_ci() { return env_var("CI").value_or("") == "true"; }

std::optional<std::string> env_var(std::string_view name) {
  // getenv needs a NUL-terminated name, which a string_view does not promise, hence the
  // std::string copy.
  const char* value = std::getenv(std::string(name).c_str());
  // An empty value is reported like an unset one, so callers cannot tell the two apart.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> missing_fixture(std::string_view name) {
  const auto& table = required_variables();
  auto found = table.find(name);
  // An unknown name comes back as a message rather than nullopt, so REQUIRE_FIXTURE skips or fails
  // instead of letting the test run.
  if (found == table.end()) return "unknown fixture '" + std::string(name) + "'";
  // Reports only the first unset variable in table order. For example, for "tls-registry" with
  // only KESTRELYN_TEST_REGISTRY_CA empty, the message names that CA variable.
  for (auto variable : found->second) {
    if (!env_var(variable)) {
      return "fixture '" + std::string(name) + "' is not running (" + std::string(variable) +
             " is unset); run the tests through scripts/test";
    }
  }
  return std::nullopt;
}

DockerFixture docker_fixture() { return engine_fixture("KESTRELYN_TEST_DOCKER"); }

DockerFixture quiet_docker_fixture() { return engine_fixture("KESTRELYN_TEST_QUIET_DOCKER"); }

RegistryFixture registry_fixture() { return {var_or_empty("KESTRELYN_TEST_REGISTRY"), "", ""}; }

RegistryFixture auth_registry_fixture() {
  return {var_or_empty("KESTRELYN_TEST_AUTH_REGISTRY"),
          var_or_empty("KESTRELYN_TEST_AUTH_REGISTRY_USER"),
          var_or_empty("KESTRELYN_TEST_AUTH_REGISTRY_PASSWORD")};
}

RegistryFixture tls_registry_fixture() { return {var_or_empty("KESTRELYN_TEST_TLS_REGISTRY"), "", ""}; }

RegistryFixture tls_auth_registry_fixture() {
  return {var_or_empty("KESTRELYN_TEST_TLS_AUTH_REGISTRY"), var_or_empty("KESTRELYN_TEST_TLS_AUTH_REGISTRY_USER"),
          var_or_empty("KESTRELYN_TEST_TLS_AUTH_REGISTRY_PASSWORD")};
}

std::string registry_ca_file() { return var_or_empty("KESTRELYN_TEST_REGISTRY_CA"); }

SshFixture ssh_fixture() {
  SshFixture ssh;
  ssh.host = var_or_empty("KESTRELYN_TEST_SSH_HOST");
  // atoi gives 0 for an unset or non-numeric value, which leaves port 0.
  ssh.port = static_cast<std::uint16_t>(std::atoi(var_or_empty("KESTRELYN_TEST_SSH_PORT").c_str()));
  ssh.user = var_or_empty("KESTRELYN_TEST_SSH_USER");
  ssh.key = var_or_empty("KESTRELYN_TEST_SSH_KEY");
  ssh.passphrase_key = var_or_empty("KESTRELYN_TEST_SSH_PASSPHRASE_KEY");
  ssh.key_passphrase = var_or_empty("KESTRELYN_TEST_SSH_KEY_PASSPHRASE");
  ssh.host_key_pub = var_or_empty("KESTRELYN_TEST_SSH_HOST_KEY_PUB");
  ssh.known_hosts = var_or_empty("KESTRELYN_TEST_SSH_KNOWN_HOSTS");
  // Read even though "ssh" does not require it, so it is empty unless the ssh-password fixture's
  // variable is set.
  ssh.password = var_or_empty("KESTRELYN_TEST_SSH_PASSWORD");
  return ssh;
}

PodmanFixture podman_fixture() { return {var_or_empty("KESTRELYN_TEST_PODMAN_SOCK")}; }

std::string docker_cli() {
  // The first of the two fixed paths that is executable wins. access with X_OK checks execute
  // permission for the real user id.
  for (const char* candidate : {"/usr/bin/docker", "/usr/local/bin/docker"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  // Falls back to the bare command name when neither fixed path is executable.
  return "docker";
}

ProcessResult run_docker(const DockerFixture& engine, std::vector<std::string> args,
                         ProcessOptions options) {
  // args is taken by value, so the CLI path can be put in front without touching the caller's
  // vector.
  args.insert(args.begin(), docker_cli());
  // Placed ahead of the caller's own entries, which the header says may override these two.
  options.env.insert(options.env.begin(), {{"DOCKER_HOST", engine.host},
                                           {"DOCKER_CONFIG", engine.config_dir}});
  // Removes DOCKER_CONTEXT from the child's environment, so a context inherited from the outer
  // shell takes no part in choosing the engine.
  options.unset_env.push_back("DOCKER_CONTEXT");
  return run_process(args, options);
}

std::string unique_name(std::string_view prefix) {
  // The random part keeps apart runs whose pids repeat, e.g. after a crash left objects behind.
  static const unsigned run = std::random_device{}() & 0xffffu;
  static std::atomic<unsigned> counter{0};
  // Each call in the process gets a distinct counter value, starting at 1 because of the
  // pre-increment. For example, prefix "net", pid 4242 and run 0x3a1 give "net-4242-03a1-1".
  return fmt::format("{}-{}-{:04x}-{}", prefix, ::getpid(), run, ++counter);
}

PublishedWeb run_published_httpd(const DockerFixture& engine, const std::string& name) {
  PublishedWeb web;
  // Up to five attempts, each on a freshly chosen port. Only the engine's port-already-allocated
  // error earns another try.
  for (int attempt = 0; attempt < 5; ++attempt) {
    web.port = free_loopback_port();
    web.ran = run_docker(engine, {"run", "-d", "--name", name, "-p", fmt::format("127.0.0.1:{}:8080", web.port),
                                  "kestrelyn-test/busybox:latest", "httpd", "-f", "-p", "8080", "-h", "/etc"});
    if (web.ran.ok()) {
      // The container id is the first line of the stdout of docker run -d, cut at the first CR or
      // LF. With no line break, the whole output is kept.
      web.id = web.ran.out.substr(0, web.ran.out.find_first_of("\r\n"));
      break;
    }
    // Any other failure ends the loop at once, leaving that error in web.ran and id empty.
    if (web.ran.err.find("port is already allocated") == std::string::npos) break;
    // The failed run may have left the created container behind under the name.
    (void)run_docker(engine, {"rm", "-f", name});
  }
  // After five clashes web.ran still holds the last failure, so callers test web.ran.ok() rather
  // than relying on id.
  return web;
}

}  // namespace kestrelyn::test
