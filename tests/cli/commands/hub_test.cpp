/*
 * Tests the hub commands: target parsing, the plain-text renderers for search, tag and image
 * answers, and the request bodies seen by a recording daemon. Each subcommand posts one call
 * without a host header. It then prints either a rendered table or the raw JSON answer, depending
 * on its flags.
 */
#include "cli/commands/hub.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/client_environment.hpp"
#include "tests/support/recording_daemon.hpp"

namespace {

namespace hub = kestrelyn::cli::commands::hub;
using kestrelyn::test::ClientEnvironment;
using kestrelyn::test::RecordingDaemon;
using nlohmann::json;

TEST(HubTarget, SplitsAtTheFirstSlash) {
  // Only the first slash splits, so the rest, slashes included, becomes the name.
  auto nested = hub::split_target("library/nginx/extra");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->namespace_, "library");
  EXPECT_EQ(nested->name, "nginx/extra");
  // A missing slash, an empty namespace or an empty name fails, and the message echoes the input.
  for (const char* bad : {"nginx", "/nginx", "library/", ""}) {
    auto split = hub::split_target(bad);
    ASSERT_FALSE(split) << bad;
    EXPECT_EQ(kestrelyn::cli::error::describe(split.error()),
              std::string("expected <namespace>/<name>, got ") + bad);
  }
}

TEST(HubRendering, ColumnsAndDefaults) {
  // A missing starCount or pullCount shows as 0. Names are left-aligned and counts right-aligned
  // in fixed-width columns.
  EXPECT_EQ(hub::render_search(json::parse(
                R"({"results":[{"repoName":"library/nginx","starCount":12,"pullCount":3400},{"repoName":"x"}]})")),
            "NAME                                        STARS          PULLS\n"
            "library/nginx                                  12           3400\n"
            "x                                               0              0\n");
  // A results value that is not an array gives just the header line.
  EXPECT_EQ(hub::render_search(json::parse(R"({"results":"no"})")),
            "NAME                                        STARS          PULLS\n");
  EXPECT_EQ(hub::render_tags(json::parse(
                R"({"results":[{"name":"1.25","fullSize":123,"lastUpdated":"2024-01-02T03:04:05Z"}]})")),
            "TAG                                SIZE UPDATED\n"
            "1.25                                123 2024-01-02T03:04:05Z\n");
  // The Pulls line is absent here, where pullCount is a string rather than a number.
  EXPECT_EQ(hub::render_image(json::parse(
                R"({"name":"nginx","namespace":"library","starCount":5,"pullCount":"many","lastUpdated":"d"})")),
            "Name:        nginx\nNamespace:   library\nStars:       5\nUpdated:     d\n");
}

TEST(HubCommands, BodiesWithoutHostAndOutputChoice) {
  ClientEnvironment environment;
  environment.set("KESTRELYN_HOST", "somewhere");
  RecordingDaemon daemon;
  daemon.write_discovery(environment.data_dir());
  daemon.answer("/v1/call/hub_search", 200, R"({"results":[{"repoName":"a/b","starCount":1,"pullCount":2}]})");
  daemon.answer("/v1/call/hub_image_tags", 200, R"({"results":[]})");
  daemon.answer("/v1/call/hub_image_detail", 200, R"({"name":"b"})");

  std::ostringstream out, err;
  kestrelyn::cli::output::Output output(out, err);
  // Search without pretty prints the compact raw JSON answer; page and pageSize go out as null
  // when not given.
  ASSERT_TRUE(hub::run(output, {kestrelyn::cli::commands::hub::HubSearch{.query = "q"}}));
  // A page_size of 0 is sent as 0, not null. With pretty set the tags render as a table, which for
  // an empty result is only the header.
  ASSERT_TRUE(hub::run(output, {kestrelyn::cli::commands::hub::HubTags{
                                   .target = "a/b", .page = 2, .page_size = 0, .pretty = true}}));
  // With json and pretty both set the output is raw JSON, so json takes precedence.
  ASSERT_TRUE(hub::run(output, {kestrelyn::cli::commands::hub::HubImage{
                                   .target = "a/b", .json = true, .pretty = true}}));
  auto calls = daemon.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].body, R"({"confirm":false,"params":{"page":null,"pageSize":null,"query":"q"}})");
  EXPECT_EQ(calls[1].body,
            R"({"confirm":false,"params":{"name":"b","namespace":"a","page":2,"pageSize":0}})");
  EXPECT_EQ(calls[2].body, R"({"confirm":false,"params":{"name":"b","namespace":"a"}})");
  // The environment names a host, yet none of the hub calls carries one.
  for (const auto& call : calls) EXPECT_EQ(call.header("x-kestrelyn-host"), std::nullopt);
  EXPECT_EQ(out.str(), R"({"results":[{"pullCount":2,"repoName":"a/b","starCount":1}]})"
                       "\n"
                       "TAG                                SIZE UPDATED\n"
                       R"({"name":"b"})"
                       "\n");
}

}  // namespace
