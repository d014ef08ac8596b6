/*
 * Checks the hub API layer against a local SearchApiServer. Each test scripts one or more HTTP
 * answers and calls hub_search, hub_image_tags or hub_image_detail through a HubClient pointed at
 * that server. It then inspects both the request the server recorded and the result. Successful
 * results are compared in their compact JSON form, which fixes the camelCase field names and the
 * nulls for absent fields. Failures go through to_dispatch_error to pin the code, status, text and
 * details a caller sees, and validate_segment, body_text and parse_retry_after are also called
 * directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/hub/api.hpp"
#include "core/hub/client.hpp"
#include "core/hub/error.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/core/hub/search_api_server.hpp"
#include "tests/support/await.hpp"

namespace kestrelyn::hub {
namespace {

using client::HubClient;
using test::SearchAnswer;
using test::SearchApiServer;

// A 200 with a JSON content type, the answer most tests need.
SearchAnswer json_answer(std::string body) {
  return {200, {{"Content-Type", "application/json"}}, std::move(body)};
}

// Wraps run_awaitable so that each API call reads as a plain call returning its result.
template <class T>
T await(boost::asio::awaitable<T> work) {
  return test::run_awaitable(std::move(work));
}

TEST(HubSearch, SendsDefaultPagingAndMapsRepositories) {
  // The second result uses camelCase keys and leaves out most fields. Both key spellings are
  // accepted, missing fields become null and unknown keys such as "extra" are dropped.
  SearchApiServer server({json_answer(R"({"count":2,"next":"https://x/next","previous":null,
      "results":[{"repo_name":"library/nginx","short_description":"web","star_count":10,
                  "pull_count":99,"is_official":true,"is_automated":false,"extra":1},
                 {"repoName":"me/app","pullCount":3}]})")});
  auto found = await(api::hub_search(HubClient(server.base_url()), {.query = "nginx"}, {}));
  ASSERT_TRUE(found) << describe(found.error());

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // Only the query was given, so page 1 and page size 25 are filled in.
  EXPECT_EQ(seen[0].target, "/v2/search/repositories/?query=nginx&page=1&page_size=25");
  EXPECT_EQ(seen[0].header("User-Agent"), "Kestrelyn");

  EXPECT_EQ(ipc::to_compact(*found),
            R"({"results":[{"repoName":"library/nginx","shortDescription":"web","starCount":10,)"
            R"("pullCount":99,"isOfficial":true,"isAutomated":false},{"repoName":"me/app",)"
            R"("shortDescription":null,"starCount":null,"pullCount":3,"isOfficial":null,)"
            R"("isAutomated":null}],"count":2,"next":"https://x/next","previous":null})");
}

TEST(HubSearch, SendsGivenPagingAndFormEncodesTheQuery) {
  SearchApiServer server({json_answer(R"({"results":[]})")});
  // In this query the space becomes '+', a literal '+' becomes %2B and '&' becomes %26. The query
  // therefore stays a single parameter.
  ipc::HubSearchParams params{.query = "a b+c&d", .page = 3, .page_size = 100};
  auto found = await(api::hub_search(HubClient(server.base_url()), params, {}));
  ASSERT_TRUE(found) << describe(found.error());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target,
            "/v2/search/repositories/?query=a+b%2Bc%26d&page=3&page_size=100");
}

TEST(HubSearch, TagsAskForLastUpdatedOrderAfterThePaging) {
  SearchApiServer server({json_answer(R"({"count":1,"results":[{"name":"1.25","digest":"sha256:ab",
      "full_size":123,"last_updated":"2024-01-02T03:04:05.123456Z",
      "images":[{"architecture":"amd64","os":"linux","size":120}]}]})")});
  ipc::HubTagsParams params{.namespace_ = "library", .name = "nginx"};
  auto tags = await(api::hub_image_tags(HubClient(server.base_url()), params, {}));
  ASSERT_TRUE(tags) << describe(tags.error());
  ASSERT_EQ(server.requests().size(), 1u);
  // ordering=last_updated comes after the two paging parameters, which again default to page 1 and
  // size 25.
  EXPECT_EQ(server.requests()[0].target,
            "/v2/repositories/library/nginx/tags/?page=1&page_size=25&ordering=last_updated");
  // next and previous were absent from the body and come back as null.
  EXPECT_EQ(ipc::to_compact(*tags),
            R"({"results":[{"name":"1.25","digest":"sha256:ab","fullSize":123,)"
            R"("lastUpdated":"2024-01-02T03:04:05.123456Z","images":[{"architecture":"amd64",)"
            R"("os":"linux","size":120}]}],"count":1,"next":null,"previous":null})");
}

TEST(HubSearch, DetailReadsBothKeySpellings) {
  // "starCount" is camelCase and "pull_count" is snake_case, yet both are read into the result.
  SearchApiServer server({json_answer(R"({"name":"nginx","namespace":"library",
      "full_description":"long","starCount":5,"pull_count":6,"is_private":false})")});
  ipc::HubImageDetailParams params{.namespace_ = "library", .name = "nginx"};
  auto detail = await(api::hub_image_detail(HubClient(server.base_url()), params, {}));
  ASSERT_TRUE(detail) << describe(detail.error());
  EXPECT_EQ(server.requests().at(0).target, "/v2/repositories/library/nginx/");
  EXPECT_EQ(ipc::to_compact(*detail),
            R"({"name":"nginx","namespace":"library","description":null,"fullDescription":"long",)"
            R"("starCount":5,"pullCount":6,"lastUpdated":null,"isPrivate":false})");
}

// What each registry answer becomes for the procedure's caller.
TEST(HubSearch, RegistryAnswersBecomeCodedErrors) {
  struct Case {
    SearchAnswer answer;
    unsigned status;
    std::string code;
    std::string message;
    std::optional<ipc::Json> details;
  };
  // A 404 keeps its status. A 429 keeps 429 and puts a delta-seconds Retry-After into details,
  // after trimming spaces and one plus sign; an HTTP date, a negative value or no header leaves
  // details empty. Any other status, even a 2xx other than 200, becomes 502 with the upstream
  // status in details.
  const Case cases[] = {
      {{404, {}, "nope"}, 404, "hub_not_found", "docker hub returned 404", std::nullopt},
      {{429, {{"Retry-After", "7"}}, ""}, 429, "hub_rate_limited", "docker hub rate limited",
       ipc::Json{{"retry_after_secs", 7}}},
      {{429, {{"Retry-After", " +7 "}}, ""}, 429, "hub_rate_limited", "docker hub rate limited",
       ipc::Json{{"retry_after_secs", 7}}},
      {{429, {{"Retry-After", "120"}}, ""}, 429, "hub_rate_limited", "docker hub rate limited",
       ipc::Json{{"retry_after_secs", 120}}},
      {{429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, ""}, 429, "hub_rate_limited",
       "docker hub rate limited", std::nullopt},
      {{429, {{"Retry-After", "-3"}}, ""}, 429, "hub_rate_limited", "docker hub rate limited",
       std::nullopt},
      {{429, {}, ""}, 429, "hub_rate_limited", "docker hub rate limited", std::nullopt},
      {{201, {}, "{}"}, 502, "hub_unexpected_status", "docker hub returned 201",
       ipc::Json{{"upstream_status", 201}}},
      {{500, {}, "{}"}, 502, "hub_unexpected_status", "docker hub returned 500",
       ipc::Json{{"upstream_status", 500}}},
  };
  for (const auto& c : cases) {
    // The trace labels each case in failure output, since all cases share one test.
    SCOPED_TRACE(c.code + " " + std::to_string(c.answer.status));
    SearchApiServer server({c.answer});
    auto found = await(api::hub_search(HubClient(server.base_url()), {.query = "x"}, {}));
    ASSERT_FALSE(found);
    auto coded = to_dispatch_error(found.error());
    EXPECT_EQ(coded.kind, backend_host::DispatchErrorKind::Coded);
    EXPECT_EQ(coded.status, c.status);
    EXPECT_EQ(coded.code, c.code);
    EXPECT_EQ(coded.text, c.message);
    EXPECT_EQ(coded.details, c.details);
  }
}

TEST(HubSearch, UndecodableBodiesAreInvalidResponses) {
  // The first body is not JSON, the second lacks results, and the third gives star_count as a
  // string. The expected fragment is checked only where one is given.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", ""},
      {R"({"count":1})", "missing field `results`"},
      {R"({"results":[{"star_count":"many"}]})", ""},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    SearchApiServer server({json_answer(body)});
    auto found = await(api::hub_search(HubClient(server.base_url()), {.query = "x"}, {}));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, HubErrorKind::InvalidResponse);
    EXPECT_FALSE(found.error().text.empty());
    if (!expected.empty()) {
      EXPECT_NE(found.error().text.find(expected), std::string::npos);
    }
    auto coded = to_dispatch_error(found.error());
    EXPECT_EQ(coded.code, "hub_response_invalid");
    EXPECT_EQ(coded.status, 502);
    // The decoder's message is passed on unchanged as the coded text.
    EXPECT_EQ(coded.text, found.error().text);
  }
}

TEST(HubSearch, RefusedSegmentsSendNothing) {
  // Empty, a slash, "..", a space, non-ASCII UTF-8 bytes and '?' are all refused before any
  // connection is made.
  const std::string bad[] = {"", "a/b", "a..b", "..", "a b", "caf\xC3\xA9", "a?b"};
  for (const auto& segment : bad) {
    SCOPED_TRACE(segment);
    SearchApiServer server({json_answer(R"({"results":[]})")});
    ipc::HubTagsParams tags{.namespace_ = "library", .name = segment};
    auto listed = await(api::hub_image_tags(HubClient(server.base_url()), tags, {}));
    ASSERT_FALSE(listed);
    // The tags call keeps the raw HubError, while the detail call below shows the same fault coded
    // as hub_invalid_input with status 400.
    EXPECT_EQ(listed.error(), HubError::invalid_input("invalid segment: " + segment));
    ipc::HubImageDetailParams detail{.namespace_ = segment, .name = "nginx"};
    auto described = await(api::hub_image_detail(HubClient(server.base_url()), detail, {}));
    ASSERT_FALSE(described);
    EXPECT_EQ(to_dispatch_error(described.error()),
              backend_host::DispatchError::coded("hub_invalid_input", 400,
                                                 "invalid segment: " + segment));
    // Both calls failed before connecting, so the server recorded nothing.
    EXPECT_TRUE(server.requests().empty());
  }
  // Letters of both cases, digits, '-', '.' and '_' pass.
  for (std::string good : {"library", "my-org.x_1", "A9"}) {
    EXPECT_TRUE(api::validate_segment(good)) << good;
  }
}

TEST(HubSearch, UnreachableRegistryIsNetworkUnavailable) {
  std::uint16_t closed_port = 0;
  {
    // The scoped server binds a port, and its destructor closes the listener at the block's end.
    // That leaves an address with no listener for the client below.
    SearchApiServer gone({});
    closed_port = gone.port();
  }
  HubClient client("http://127.0.0.1:" + std::to_string(closed_port) + "/v2");
  auto found = await(api::hub_search(client, {.query = "x"}, {}));
  ASSERT_FALSE(found);
  auto coded = to_dispatch_error(found.error());
  // A refused connection is coded network_unavailable with status 502 and a non-empty text.
  EXPECT_EQ(coded.code, "network_unavailable");
  EXPECT_EQ(coded.status, 502);
  EXPECT_FALSE(coded.text.empty());
}

TEST(HubSearch, BaseAddressIsTakenVerbatim) {
  SearchApiServer server({json_answer(R"({"results":[]})")});
  auto found = await(api::hub_search(HubClient(server.base_url() + "/"), {.query = "x"}, {}));
  ASSERT_TRUE(found);
  // The trailing slash is not removed, so the sent path holds a doubled slash.
  EXPECT_EQ(server.requests().at(0).target, "/v2//search/repositories/?query=x&page=1&page_size=25");
}

TEST(HubSearch, BaseAddressComesFromTheEnvironment) {
  ::setenv("KESTRELYN_HUB_BASE_URL", "http://127.0.0.1:1/elsewhere", 1);
  EXPECT_EQ(HubClient::from_environment().base_url(), "http://127.0.0.1:1/elsewhere");
  ::unsetenv("KESTRELYN_HUB_BASE_URL");
  EXPECT_EQ(HubClient::from_environment().base_url(), "https://hub.docker.com/v2");
}

TEST(HubSearch, BodiesAreReadInTheirCharset) {
  // The body is in ISO-8859-1, where byte 0xE9 is é. The result holds it as the two UTF-8 bytes C3
  // A9.
  SearchApiServer server({{200, {{"Content-Type", "application/json; charset=ISO-8859-1"}},
                           "{\"results\":[{\"short_description\":\"caf\xE9\"}]}"}});
  auto found = await(api::hub_search(HubClient(server.base_url()), {.query = "x"}, {}));
  ASSERT_TRUE(found) << describe(found.error());
  EXPECT_EQ(found->results.at(0).short_description, "caf\xC3\xA9");
  // Under a JSON type with no charset, the invalid byte 0xFF is replaced with EF BF BD, the UTF-8
  // replacement character, instead of failing.
  EXPECT_EQ(client::body_text("a\xFF" "b", "application/json"), "a\xEF\xBF\xBD" "b");
}

TEST(HubSearch, RetryAfterReadsDeltaSecondsOnly) {
  // Only digits are accepted, with optional surrounding spaces or tabs and at most one leading
  // plus. 18446744073709551615, the largest uint64, parses, and one more overflows to nullopt.
  // Dates, fractions, units, bare signs and blanks also give nullopt.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"7", 7},      {" +7 ", 7}, {"\t120\t", 120}, {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},  {"  ", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
      {"-3", std::nullopt}, {"++7", std::nullopt}, {"7s", std::nullopt}, {"1.5", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_retry_after(text), expected) << text;
}

}  // namespace
}  // namespace kestrelyn::hub
