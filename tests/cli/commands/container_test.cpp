/*
 * Tests the container command handlers. create_config merges an optional user config with the
 * image argument. The typed handlers' request bodies are checked from the RecordingDaemon's side,
 * along with the inputs they refuse before any request is sent.
 */
#include "cli/commands/container.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/client_environment.hpp"
#include "tests/support/recording_daemon.hpp"

namespace {

namespace container = kestrelyn::cli::commands::container;
using kestrelyn::test::ClientEnvironment;
using kestrelyn::test::RecordingDaemon;
using nlohmann::json;

}  // namespace

TEST(ContainerCreate, ConfigurationRules) {
  // The image argument fills "Image" only when the user config lacks one. A config that sets its
  // own Image keeps it, and its other members pass through.
  EXPECT_EQ(*container::create_config("web:1", std::nullopt), (json{{"Image", "web:1"}}));
  EXPECT_EQ(*container::create_config("web:1", R"({"Image":"mine","Env":["A=1"]})"),
            (json{{"Image", "mine"}, {"Env", {"A=1"}}}));
  EXPECT_EQ(*container::create_config("web:1", R"({"Cmd":["sh"]})"),
            (json{{"Image", "web:1"}, {"Cmd", {"sh"}}}));
  // Any JSON value other than an object is refused with its own message, while text that fails to
  // parse gives json_error.
  auto array = container::create_config("web:1", "[]");
  EXPECT_EQ(kestrelyn::cli::error::describe(array.error()), "container config must be a JSON object");
  EXPECT_EQ(kestrelyn::cli::error::code(container::create_config("x", "{").error()), "json_error");
}

// What each typed handler sends, seen from the daemon's side.
TEST(ContainerCommands, RequestBodies) {
  ClientEnvironment environment;
  RecordingDaemon daemon;
  daemon.write_discovery(environment.data_dir());
  // Each RPC gets a canned empty-object answer, which every handler prints as one line.
  for (auto rpc : {"list_container", "stop_container", "restart_container", "remove_container",
                   "commit_container", "create_container", "rename_container", "preview_backup"}) {
    daemon.answer(std::string("/v1/call/") + rpc, 200, "{}");
  }
  std::ostringstream out, err;
  kestrelyn::cli::output::Output output(out, err);

  ASSERT_TRUE(container::list(output, std::nullopt, false));
  ASSERT_TRUE(container::stop(output, "web", std::nullopt, "h", false));
  ASSERT_TRUE(container::restart(output, "web", -1, std::nullopt, false));
  ASSERT_TRUE(container::remove(output, "web", true, true, std::nullopt, true, false));
  ASSERT_TRUE(container::commit(output, "web", std::nullopt, "t", std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, false));
  ASSERT_TRUE(container::create(output, "n", "img", std::nullopt, std::nullopt, std::nullopt, false));
  ASSERT_TRUE(container::rename(output, "a", "b", std::nullopt, false));
  ASSERT_TRUE(container::backup_preview(output, "rel/a.tar", std::nullopt, false));

  auto calls = daemon.calls();
  ASSERT_EQ(calls.size(), 8u);
  // backup_preview resolves its relative archive path against the current directory before
  // sending.
  const auto absolute = (std::filesystem::current_path() / "rel/a.tar").string();
  // Optional arguments left empty are sent as null rather than omitted, and keys are sorted.
  // restart's -1 timeout passes through unchanged, and remove's confirmation sets confirm to true.
  const std::string bodies[] = {
      R"({"confirm":false,"params":{"all":null,"filters":null,"limit":null,"size":null}})",
      R"({"confirm":false,"params":{"name":"web","timeout":null}})",
      R"({"confirm":false,"params":{"name":"web","timeout":-1}})",
      R"({"confirm":true,"params":{"name":"web","options":{"force":true,"link":null,"v":true}}})",
      R"({"confirm":false,"params":{"name":"web","options":{"author":null,"comment":null,"pause":null,"repo":null,"tag":"t"}}})",
      R"({"confirm":false,"params":{"config":{"Image":"img"},"params":{"name":"n","platform":null}}})",
      R"({"confirm":false,"params":{"name":"a","newName":"b"}})",
      R"({"confirm":false,"params":{"archivePath":")" + absolute + R"("}})",
  };
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].body, bodies[i]) << i;
  // Only stop was given a host, and that host reaches the header.
  EXPECT_EQ(calls[1].header("x-kestrelyn-host"), "h");
  EXPECT_EQ(out.str(), "{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n");
  EXPECT_EQ(err.str(), "");
}

// Three refusals: remove without confirmation, stop with a timeout of 2^63 (one past the largest
// signed 64-bit value), and create with a non-object config.
TEST(ContainerCommands, RefusedBeforeSending) {
  ClientEnvironment environment;
  RecordingDaemon daemon;
  daemon.write_discovery(environment.data_dir());
  std::ostringstream out, err;
  kestrelyn::cli::output::Output output(out, err);
  EXPECT_EQ(kestrelyn::cli::error::code(
                container::remove(output, "web", false, false, std::nullopt, false, false).error()),
            "confirmation_required");
  EXPECT_FALSE(container::stop(output, "web", 9223372036854775808ull, std::nullopt, false));
  EXPECT_FALSE(container::create(output, "n", "i", std::nullopt, "[1]", std::nullopt, false));
  // None of the three reached the daemon or printed anything.
  EXPECT_TRUE(daemon.calls().empty());
  EXPECT_EQ(out.str(), "");
}
