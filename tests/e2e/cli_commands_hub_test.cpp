// Registry search through the real daemon, whose search service is a loopback server of the
// tests' own: the readable forms and JSON as the user sees them.

#include <gtest/gtest.h>

#include "tests/core/hub/search_api_server.hpp"
#include "tests/e2e/cli_commands_session.hpp"

namespace kestrelyn::test {
namespace {

TEST(CliCommandsHub, TablesLinesAndJson) {
  // Four canned JSON replies, one for each of the commands below in the order they run: search,
  // tags, image detail, and an empty search.
  SearchApiServer api({
      {200, {{"Content-Type", "application/json"}},
       R"({"count":2,"next":null,"results":[{"repo_name":"library/busybox","star_count":3,"pull_count":1200},)"
       R"({"repo_name":"someone/busybox-with-a-rather-long-repository-name","star_count":0}]})"},
      {200, {{"Content-Type", "application/json"}},
       R"({"count":1,"next":null,"results":[{"name":"1.36","full_size":2155,"last_updated":"2024-05-01T10:00:00Z"}]})"},
      {200, {{"Content-Type", "application/json"}},
       R"({"name":"busybox","namespace":"library","star_count":3,"pull_count":1200,"last_updated":"2024-05-01T10:00:00Z"})"},
      {200, {{"Content-Type", "application/json"}}, R"({"count":0,"next":null,"results":[]})"},
  });
  CliSession session;
  // A daemon with no engine, whose hub base URL points at the loopback server.
  session.start_daemon(std::vector<std::string>{"KESTRELYN_HUB_BASE_URL=" + api.base_url()});

  auto search = session.run({"hub", "search", "busybox", "--pretty"});
  ASSERT_TRUE(search.ok()) << search.describe();
  // Columns are padded to fixed widths; the long name overflows and pushes its numbers right
  // instead of being cut, and the missing pull_count shows as 0.
  EXPECT_EQ(search.out,
            "NAME                                        STARS          PULLS\n"
            "library/busybox                                 3           1200\n"
            "someone/busybox-with-a-rather-long-repository-name        0              0\n");

  // A --host value does not stop a hub command from working; paging options go along with the
  // request.
  auto tags = session.run({"--host", "ignored", "hub", "tags", "library/busybox", "--pretty",
                           "--page", "2", "--page-size", "5"});
  ASSERT_TRUE(tags.ok()) << tags.describe();
  EXPECT_EQ(tags.out,
            "TAG                                SIZE UPDATED\n"
            "1.36                               2155 2024-05-01T10:00:00Z\n");

  auto image = session.run({"hub", "image", "library/busybox", "--pretty"});
  ASSERT_TRUE(image.ok()) << image.describe();
  EXPECT_EQ(image.out,
            "Name:        busybox\nNamespace:   library\nStars:       3\nPulls:       1200\n"
            "Updated:     2024-05-01T10:00:00Z\n");

  // --json wins over --pretty.
  auto json = session.run({"hub", "search", "nothing", "--pretty", "--json"});
  ASSERT_TRUE(json.ok()) << json.describe();
  auto parsed = json_out(json);
  // The empty result list comes back as an empty JSON array.
  EXPECT_EQ(parsed["results"], ipc::Json::array()) << json.out;

  auto requests = api.requests();
  // One request per command; the second one, the tags request, carries the repository path, page=2
  // and page_size=5.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[1].target.find("/repositories/library/busybox/tags"), std::string::npos)
      << requests[1].target;
  EXPECT_NE(requests[1].target.find("page=2"), std::string::npos) << requests[1].target;
  EXPECT_NE(requests[1].target.find("page_size=5"), std::string::npos) << requests[1].target;
}

}  // namespace
}  // namespace kestrelyn::test
