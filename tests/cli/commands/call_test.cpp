/*
 * Checks the call command from both ends. build_call_body turns parameters and the yes flag into a
 * request body. run refuses bad input before it reads configuration or sends anything, posts the
 * body to the daemon, and turns daemon failures into typed errors. Each run test pairs a
 * ClientEnvironment with a RecordingDaemon whose discovery file is written into the environment's
 * data directory. That file is how run finds the daemon, and the daemon records every request so a
 * test can assert what was, or was not, sent.
 */
#include "cli/commands/call.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/client_environment.hpp"
#include "tests/support/recording_daemon.hpp"

namespace {

namespace call = kestrelyn::cli::commands::call;
using kestrelyn::cli::error::code;
using kestrelyn::test::ClientEnvironment;
using kestrelyn::test::RecordingDaemon;
using nlohmann::json;

}  // namespace

// Confirmation is true when yes is set or when params holds "_confirm" as the boolean true. A
// "_confirm" of any other type, such as the string "true" or the number 1, does not confirm, yet
// it is still stripped from object params. With "_confirm": false and yes set, yes still wins.
// Arrays and null pass through untouched.
TEST(CallBody, ConfirmComesFromYesOrATrueConfirmMember) {
  struct Case {
    json params;
    bool yes;
    json body;
  };
  const Case cases[] = {
      {{{"image", "x"}}, false, {{"confirm", false}, {"params", {{"image", "x"}}}}},
      {{{"image", "x"}}, true, {{"confirm", true}, {"params", {{"image", "x"}}}}},
      {{{"image", "x"}, {"_confirm", true}}, false, {{"confirm", true}, {"params", {{"image", "x"}}}}},
      {{{"_confirm", "true"}}, false, {{"confirm", false}, {"params", json::object()}}},
      {{{"_confirm", 1}}, false, {{"confirm", false}, {"params", json::object()}}},
      {{{"_confirm", false}}, true, {{"confirm", true}, {"params", json::object()}}},
      {json::array({1}), false, {{"confirm", false}, {"params", json::array({1})}}},
      {nullptr, true, {{"confirm", true}, {"params", nullptr}}},
  };
  for (const auto& c : cases) {
    auto body = call::build_call_body(c.params, c.yes);
    EXPECT_EQ(body, c.body) << c.params.dump();
    // nlohmann orders object keys by default, and "confirm" sorts ahead of "params", so the dump
    // must begin with it.
    EXPECT_EQ(body.dump().rfind(R"({"confirm":)", 0), 0u);  // confirm is written first
  }
}

// The cases show the order of the checks. The RPC name is matched case-sensitively and comes
// before the params text is parsed, since "not json" still yields unknown_rpc. The params must be
// exactly one JSON value, so "{} {}" fails. A confirm-needing RPC is refused unless it has yes or
// a boolean true "_confirm".
TEST(CallRun, RefusalsComeBeforeAnythingIsReadOrSent) {
  ClientEnvironment environment;
  RecordingDaemon daemon;
  daemon.write_discovery(environment.data_dir());
  // A configuration file that cannot be read: any call that got as far as host selection would
  // fail on it, so these refusals prove they came first.
  std::ofstream(environment.data_dir() / "kestrelyn-cli.json") << "{broken";

  struct Case {
    const char* rpc;
    const char* params;
    bool yes;
    const char* code;
  };
  const Case cases[] = {
      {"list_hosts", "not json", false, "unknown_rpc"},
      {"List_container", "{}", false, "unknown_rpc"},
      {"list_container", "{", false, "json_error"},
      {"list_container", "{} {}", false, "json_error"},
      {"remove_container", R"({"name":"x"})", false, "confirmation_required"},
      {"remove_image", R"({"image":"x","_confirm":"yes"})", false, "confirmation_required"},
      {"hub_search", "{}", true, "json_error"},  // host-less, yet the configuration is read
  };
  for (const auto& c : cases) {
    auto answer = call::run(c.rpc, c.params, c.yes, "flag-host");
    ASSERT_FALSE(answer) << c.rpc;
    EXPECT_EQ(code(answer.error()), c.code) << c.rpc << " " << c.params;
  }
  // No refusal produced a single request.
  EXPECT_TRUE(daemon.calls().empty());
}

// Params keys are sorted at every depth before posting, and the "_confirm" true is lifted out into
// confirm. With no host given, the host header reads LOCALHOST. hub_search sends no host header
// even when "nas" is passed, and its whitespace-only answer comes back as JSON null.
TEST(CallRun, PostsTheSortedBodyWithTheChosenHost) {
  ClientEnvironment environment;
  RecordingDaemon daemon;
  daemon.write_discovery(environment.data_dir());
  daemon.answer("/v1/call/remove_image", 200, R"({"removed":true})");
  daemon.answer("/v1/call/hub_search", 200, "  \r\n");

  auto removed = call::run("remove_image", R"({"z":{"b":1,"a":2},"image":"x","_confirm":true})",
                           false, std::nullopt);
  ASSERT_TRUE(removed) << kestrelyn::cli::error::describe(removed.error());
  EXPECT_EQ(*removed, (json{{"removed", true}}));

  auto searched = call::run("hub_search", "{}", false, "nas");
  ASSERT_TRUE(searched);
  EXPECT_EQ(*searched, nullptr);

  auto calls = daemon.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].target, "/v1/call/remove_image");
  EXPECT_EQ(calls[0].body, R"({"confirm":true,"params":{"image":"x","z":{"a":2,"b":1}}})");
  EXPECT_EQ(calls[0].header("x-kestrelyn-host"), "LOCALHOST");
  EXPECT_EQ(calls[0].header("authorization"), "Bearer " + daemon.token());
  EXPECT_EQ(calls[0].header("content-type"), "application/json");
  EXPECT_EQ(calls[1].header("x-kestrelyn-host"), std::nullopt);
}

// A daemon error envelope keeps both its code and the HTTP status, here not_found and 404.
TEST(CallRun, DaemonErrorsComeBackTyped) {
  ClientEnvironment environment;
  RecordingDaemon daemon;
  daemon.write_discovery(environment.data_dir());
  daemon.answer("/v1/call/inspect_container_config", 404,
                R"({"error":{"code":"not_found","message":"not found: nope","details":null}})");
  auto answer = call::run("inspect_container_config", R"({"name":"nope"})", false, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(code(answer.error()), "not_found");
  EXPECT_EQ(answer.error().status, 404);
}

TEST(CallRun, WithoutADiscoveryFileTheDaemonIsNotRunning) {
  ClientEnvironment environment;
  // No discovery file was written in this test, so run has no daemon to find.
  auto answer = call::run("list_container", "{}", false, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(code(answer.error()), "daemon_not_running");
}
