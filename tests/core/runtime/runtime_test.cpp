/*
 * Checks the container runtime helpers, case table by case table. These cover which local sockets
 * to try for a runtime preference, configured path and runtime directory. They also cover how a
 * runtime kind follows from the endpoint text or from a version answer that outranks it, and how a
 * preference is read from JSON. Each failing expectation streams the inputs that name its case.
 */
#include "core/runtime/runtime.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrelyn::runtime {
namespace {

using Json = nlohmann::json;
using Strings = std::vector<std::string>;

// Auto tries docker first, then the per-user podman socket, then the system one. Trailing slashes
// of the runtime directory are dropped, so "/run/user/501/" gives no double slash, and "///"
// counts as no directory. Spaces are kept there, as " " shows, but a configured path is trimmed.
TEST(LocalSockets, CandidatesFollowThePreference) {
  struct Case {
    RuntimePreference preference;
    std::optional<std::string> configured;
    std::optional<std::string> runtime_dir;
    Strings expected;
  } cases[] = {
      {RuntimePreference::Auto, std::nullopt, "/run/user/501",
       {"/var/run/docker.sock", "/run/user/501/podman/podman.sock", "/run/podman/podman.sock"}},
      {RuntimePreference::Auto, std::nullopt, std::nullopt, {"/var/run/docker.sock", "/run/podman/podman.sock"}},
      {RuntimePreference::Docker, std::nullopt, "/run/user/501", {"/var/run/docker.sock"}},
      {RuntimePreference::Podman, std::nullopt, "/run/user/501/",
       {"/run/user/501/podman/podman.sock", "/run/podman/podman.sock"}},
      {RuntimePreference::Podman, std::nullopt, std::nullopt, {"/run/podman/podman.sock"}},
      {RuntimePreference::Podman, std::nullopt, "///", {"/run/podman/podman.sock"}},
      {RuntimePreference::Podman, std::nullopt, " ", {" /podman/podman.sock", "/run/podman/podman.sock"}},
      // A configured path is the only candidate; a blank one counts as none.
      {RuntimePreference::Podman, "  /tmp/x.sock ", "/run/user/501", {"/tmp/x.sock"}},
      {RuntimePreference::Docker, " \t ", std::nullopt, {"/var/run/docker.sock"}},
  };
  for (const auto& c : cases) {
    // The views point into the case's own strings, which live through the call.
    std::optional<std::string_view> configured, runtime_dir;
    if (c.configured) configured = *c.configured;
    if (c.runtime_dir) runtime_dir = *c.runtime_dir;
    // "-" in the streamed text marks an absent value.
    EXPECT_EQ(build_local_socket_candidates(c.preference, configured, runtime_dir), c.expected)
        << c.configured.value_or("-") << " " << c.runtime_dir.value_or("-");
  }
}

// The endpoint text is matched without regard to case, as "APPLE-CONTAINER" and "/run/Podman/x"
// show. A URL naming neither runtime is Unknown.
TEST(RuntimeKind, FromTheEndpointText) {
  struct Case {
    std::string endpoint;
    RuntimeKind kind;
  } cases[] = {
      {"APPLE-CONTAINER", RuntimeKind::AppleContainer},
      {"/Users/me/.colima/default/docker.sock", RuntimeKind::Docker},
      {"/Users/me/.local/share/containers/podman/machine/podman.sock", RuntimeKind::Podman},
      {"/run/Podman/x", RuntimeKind::Podman},
      {"http://127.0.0.1:80", RuntimeKind::Unknown},
      {"/var/run/docker.sock", RuntimeKind::Docker},
  };
  for (const auto& [endpoint, kind] : cases) EXPECT_EQ(detect_runtime_kind_from_endpoint(endpoint), kind) << endpoint;
}

// The version answer is read before the endpoint. A Podman mention anywhere wins over Docker, even
// on docker.sock, and ApiVersion is carried into the context when present.
TEST(RuntimeKind, TheVersionAnswerDecidesBeforeTheEndpoint) {
  struct Case {
    std::string endpoint;
    Json answer;
    RuntimeContext expected;
  } cases[] = {
      // Podman wins when both words occur.
      {"/var/run/docker.sock",
       {{"Platform", {{"Name", "Docker Engine - Community"}}},
        {"ApiVersion", "1.41"},
        {"Components", {{{"Name", "Podman Engine"}, {"Version", "4.3.1"}}}}},
       {"1.41", RuntimeKind::Podman}},
      {"/run/podman/podman.sock", {{"Platform", {{"Name", "Docker Engine"}}}}, {std::nullopt, RuntimeKind::Docker}},
      // A Details string counts; other Details values do not.
      {"http://127.0.0.1:1", {{"Components", {{{"Name", "x"}, {"Details", {{"a", "podman-ish"}}}}}}},
       {std::nullopt, RuntimeKind::Podman}},
      {"http://127.0.0.1:1", {{"Components", {{{"Name", "x"}, {"Details", {{"a", {"podman"}}}}}}}},
       {std::nullopt, RuntimeKind::Unknown}},
      // Neither word: an engine component with the three version fields is still Docker.
      {"http://127.0.0.1:1",
       {{"Version", "20.10"}, {"ApiVersion", "1.41"}, {"MinAPIVersion", "1.12"}, {"Components", {{{"Name", "ENGINE"}}}}},
       {"1.41", RuntimeKind::Docker}},
      {"http://127.0.0.1:1", {{"Version", "20.10"}, {"ApiVersion", "1.41"}, {"Components", {{{"Name", "engine"}}}}},
       {"1.41", RuntimeKind::Unknown}},
      {"/tmp/podman.sock", Json::object(), {std::nullopt, RuntimeKind::Podman}},
  };
  // An empty answer decides nothing, so "/tmp/podman.sock" falls back to its endpoint and gives
  // Podman.
  for (const auto& c : cases) {
    EXPECT_EQ(runtime_context_from_endpoint(c.endpoint, &c.answer), c.expected) << c.answer.dump();
  }
  // A null answer means only the endpoint is read.
  EXPECT_EQ(runtime_context_from_endpoint("/var/run/docker.sock", nullptr),
            (RuntimeContext{std::nullopt, RuntimeKind::Docker}));
}

// Only a lowercase name, or an object of one member whose value is null, is read. A capitalised
// name, null, a non-null member value or a number is refused.
TEST(RuntimePreferenceJson, AcceptsStringsAndSingleNullMembers) {
  struct Case {
    Json value;
    std::optional<RuntimePreference> expected;
  } cases[] = {
      {"podman", RuntimePreference::Podman},
      {{{"docker", nullptr}}, RuntimePreference::Docker},
      {"Podman", std::nullopt},
      {nullptr, std::nullopt},
      {{{"docker", 1}}, std::nullopt},
      {3, std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    // out is checked only after a successful read, so what a refused value leaves in it is not
    // pinned.
    RuntimePreference out = RuntimePreference::Auto;
    auto failure = runtime_preference_from_json(value, out);
    // An empty result means success; any value held is the refusal.
    EXPECT_EQ(!failure.has_value(), expected.has_value()) << value.dump();
    if (expected) { EXPECT_EQ(out, *expected); }
  }
}

}  // namespace
}  // namespace kestrelyn::runtime
