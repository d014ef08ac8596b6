/*
 * Tests how a Request becomes an HTTP target and how engine answers are read. request_target puts
 * "/v" plus the version in front unless versioned is cleared, percent-encodes each path segment
 * and each query key and value, and refuses segments that would change the path. Further tests
 * cover choosing the API version, sorting statuses into success or failure, and extracting a
 * message from an error body. They also check that DockerClient's open functions reject a missing
 * socket or an unusable address without contacting an engine.
 */
#include "core/docker/request.hpp"

#include <boost/url/url.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"

namespace kestrelyn::docker {
namespace {

TEST(RequestTarget, EncodesEachSegmentAndQueryValue) {
  struct Case {
    Request request;
    std::string expected;
  };
  std::vector<Case> cases = {
      {Request::get({"containers", "json"}).with_query("all", "1"), "/v1.41/containers/json?all=1"},
      // A name holding "/" stays one segment; "?" and "#" never start a query or fragment.
      {Request::get({"images", "library/busybox:latest", "json"}),
       "/v1.41/images/library%2Fbusybox:latest/json"},
      {Request::get({"containers", "a?b#c", "json"}), "/v1.41/containers/a%3Fb%23c/json"},
      // "&" must be encoded in a value; "=" after the first one needs not.
      {Request::get({"containers", "json"}).with_query("filters", R"({"name":["a&b=c"]})"),
       "/v1.41/containers/json?filters=%7B%22name%22:%5B%22a%26b=c%22%5D%7D"},
  };
  // The version "1.41" becomes the "/v1.41" prefix of each expected target.
  for (const auto& [request, expected] : cases) {
    auto target = request_target(request, "1.41");
    ASSERT_TRUE(target.has_value()) << expected;
    EXPECT_EQ(*target, expected);
  }

  auto ping = Request::get({"_ping"});
  // Clearing versioned drops the "/v1.41" prefix and leaves only the segments.
  ping.versioned = false;
  EXPECT_EQ(request_target(ping, "1.41").value(), "/_ping");
}

// Every byte in every place is encoded as the standard URL library encodes it, so engines and
// proxies see the same targets whatever builds them.
TEST(RequestTarget, EncodesEveryByteAsTheUrlLibraryDoes) {
  // Builds the reference target with Boost.URL: an absolute path of "v1.41" and the segments,
  // where segments() encodes whatever cannot stand in a segment, then query pairs appended through
  // params().
  auto expected_target = [](const Request& request) {
    boost::urls::url url;
    url.set_path_absolute(true);
    auto segments = url.segments();
    segments.push_back("v1.41");
    for (const auto& segment : request.path) segments.push_back(segment);
    auto params = url.params();
    for (const auto& [key, value] : request.query) params.append({key, value});
    return std::string(url.buffer());
  };
  std::vector<std::string> texts;
  // Wrapping each byte as "a", byte, "b" keeps every segment non-empty and never "." or "..",
  // which request_target would refuse.
  for (int byte = 0; byte < 256; ++byte) texts.push_back("a" + std::string(1, static_cast<char>(byte)) + "b");
  // Mixes multibyte UTF-8 with characters that mean something in a URL: slash, percent, plus,
  // equals, ampersand, hash, question mark and brackets.
  texts.push_back("é €/%25 x+y=z&w#q?[1]");
  for (const auto& text : texts) {
    // The same text goes in as a path segment, a query key and a query value, so all three
    // encodings are compared.
    auto request = Request::get({"containers", text, "json"}).with_query(text, text).with_query("all", text);
    auto target = request_target(request, "1.41");
    ASSERT_TRUE(target.has_value()) << text;
    EXPECT_EQ(*target, expected_target(request)) << text;
  }
}

TEST(RequestTarget, RefusesSegmentsThatWouldAddressAnotherEndpoint) {
  // An empty segment gives "containers//kill", and "." or ".." would collapse or climb the path
  // once normalised, reaching another endpoint.
  for (std::string segment : {"", ".", ".."}) {
    auto target = request_target(Request::post({"containers", segment, "kill"}), "1.41");
    ASSERT_FALSE(target.has_value()) << segment;
    EXPECT_EQ(target.error().kind, DockerErrorKind::InvalidRequest);
  }
}

TEST(ApiVersion, TakesTheLowerOfOursAndTheEngines) {
  struct Case {
    std::string engines;
    std::string expected;
  } cases[] = {
      {"1.41", "1.41"}, {"1.47", "1.47"}, {"1.48", "1.47"}, {"1.9", "1.9"},
      {"2.0", "1.47"},  {"1.100", "1.47"}, {"", "1.47"},    {"junk", "1.47"}, {"1.", "1.47"},
  };
  // The lower version is chosen numerically: "1.9" is below "1.47" because 9 < 47, while "1.100"
  // and "2.0" are above it; empty, junk and "1." fall back to ours.
  for (const auto& [engines, expected] : cases) {
    EXPECT_EQ(negotiate_api_version("1.47", engines), expected) << engines;
  }
}

TEST(Outcome, SuccessStatusesAndFailureMessages) {
  // 101 and 304 count as success, but 100 and 301 do not.
  for (unsigned status : {200u, 201u, 204u, 101u, 304u}) EXPECT_TRUE(is_success_status(status)) << status;
  for (unsigned status : {100u, 301u, 400u, 404u, 409u, 500u}) EXPECT_FALSE(is_success_status(status)) << status;

  // The "message" field of a JSON body is used; plain text is trimmed; JSON without that field and
  // empty input come back as given.
  EXPECT_EQ(failure_message(R"({"message":"No such container: x"})"), "No such container: x");
  EXPECT_EQ(failure_message("  page not found\n"), "page not found");
  EXPECT_EQ(failure_message(R"({"other":1})"), R"({"other":1})");
  EXPECT_EQ(failure_message(""), "");
  EXPECT_EQ(describe(status_error(404, "No such container: x")),
            "Docker responded with status code 404: No such container: x");
}

TEST(DockerClientOpen, RefusesWhatItCannotUseWithoutTalkingToAnyone) {
  // open_unix fails at once when the socket path does not exist, naming that path.
  auto missing = DockerClient::open_unix("/nonexistent/docker.sock");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(describe(missing.error()), "Socket not found: /nonexistent/docker.sock");

  // Rejected here are the https and tcp schemes, a URL with no host, and text that does not parse
  // as a URL.
  for (std::string url : {"https://127.0.0.1:2376", "tcp://127.0.0.1:2375", "http://", "not a url"}) {
    auto opened = DockerClient::open_http(url);
    ASSERT_FALSE(opened.has_value()) << url;
    EXPECT_EQ(opened.error().kind, DockerErrorKind::InvalidAddress) << url;
  }

  // Nothing listens there, but opening does not find that out.
  auto unanswered = DockerClient::open_http("http://127.0.0.1:1");
  // Opening stays local, so api_version still reports the client's own 1.47, the value negotiation
  // falls back to.
  ASSERT_TRUE(unanswered.has_value());
  EXPECT_EQ((*unanswered)->api_version(), "1.47");
}

}  // namespace
}  // namespace kestrelyn::docker
