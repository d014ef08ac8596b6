/*
 * Checks three engine-endpoint helpers. The first is how a TCP address is turned into a URL. The
 * second is the key each DockerClient variant yields through id(). The third is how
 * docker_client_from_json reads the JSON form with one key per variant, and which error text it
 * gives for malformed input. Each test runs every row of a table through the helper and reports
 * the input that failed.
 */
#include "core/state/engine_endpoint.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrelyn::state {
namespace {

using Json = nlohmann::json;

TEST(EngineEndpoint, TcpAddressesBecomeHttpUrls) {
  std::pair<std::string, std::string> cases[] = {
      {"tcp://10.0.0.5:80", "http://10.0.0.5:80"}, {"10.0.0.5:80", "http://10.0.0.5:80"},
      {"https://h:443", "https://h:443"},           {"http://h:80", "http://h:80"},
      {"TCP://h:1", "http://TCP://h:1"},            {"tcp://", "http://"},
      {"", "http://"},
  };
  for (const auto& [address, url] : cases) EXPECT_EQ(normalize_tcp_address(address), url) << address;
}

TEST(EngineEndpoint, CacheKeysTellEndpointsApart) {
  // Keys join the name and the second part with a colon, so Local endpoints that differ in name or
  // in having a socket never share a key. Remote uses its name alone, and AppleContainer appends a
  // fixed suffix.
  std::pair<DockerClient, std::string> cases[] = {
      {{DockerClient::Local{"LOCALHOST", "/var/run/docker.sock"}}, "LOCALHOST:/var/run/docker.sock"},
      {{DockerClient::Local{"LOCALHOST", std::nullopt}}, "LOCALHOST"},
      {{DockerClient::Local{"other", "/var/run/docker.sock"}}, "other:/var/run/docker.sock"},
      {{DockerClient::Remote{"ssh-1", "http://127.0.0.1:5000"}}, "ssh-1"},
      {{DockerClient::Tcp{"TCP", "http://127.0.0.1:80"}}, "TCP:http://127.0.0.1:80"},
      {{DockerClient::AppleContainer{"LOCALHOST"}}, "LOCALHOST:apple-container"},
  };
  for (const auto& [endpoint, key] : cases) EXPECT_EQ(endpoint.id(), key);
}

TEST(EngineEndpoint, ReadsItsJsonForm) {
  // Each variant is an object with one key naming it. Tuple variants hold a two-element array,
  // where Local's second element may be null, while AppleContainer holds a bare string.
  std::pair<Json, DockerClient> good[] = {
      {Json::parse(R"({"Local":["LOCALHOST",null]})"), {DockerClient::Local{"LOCALHOST", std::nullopt}}},
      {Json::parse(R"({"Local":["LOCALHOST","/s"]})"), {DockerClient::Local{"LOCALHOST", "/s"}}},
      {Json::parse(R"({"Remote":["r","http://127.0.0.1:1"]})"), {DockerClient::Remote{"r", "http://127.0.0.1:1"}}},
      {Json::parse(R"({"Tcp":["TCP","http://h:1"]})"), {DockerClient::Tcp{"TCP", "http://h:1"}}},
      {Json::parse(R"({"AppleContainer":"LOCALHOST"})"), {DockerClient::AppleContainer{"LOCALHOST"}}},
  };
  for (const auto& [json, endpoint] : good) {
    auto read = docker_client_from_json(json);
    // ASSERT stops the test at the first unreadable row, so the dereference below never meets an
    // error.
    ASSERT_TRUE(read.has_value()) << json.dump() << ": " << read.error();
    EXPECT_EQ(*read, endpoint);
  }
  // Errors are matched by substring only. A bare string lacks a variant identifier, an unknown key
  // lists the four accepted ones, a wrong arity or shape names the tuple variant, and two keys at
  // once ask for exactly one.
  std::pair<std::string, std::string> bad[] = {
      {R"("Local")", "variant identifier"},
      {R"({"Unix":["a","b"]})", "`Local`, `Remote`, `Tcp`, `AppleContainer`"},
      {R"({"Local":["a"]})", "tuple variant DockerClient::Local"},
      {R"({"Remote":"a"})", "tuple variant DockerClient::Remote"},
      {R"({"Tcp":["a","b","c"]})", "tuple variant DockerClient::Tcp"},
      {R"({"Local":["a",null],"Tcp":["a","b"]})", "exactly one"},
  };
  for (const auto& [text, expectation] : bad) {
    auto read = docker_client_from_json(Json::parse(text));
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_NE(read.error().find(expectation), std::string::npos) << read.error();
  }
}

}  // namespace
}  // namespace kestrelyn::state
