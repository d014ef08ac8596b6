#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/container/create_body.hpp"

namespace kestrelyn::container {
namespace {

using Json = nlohmann::json;

TEST(CreateBody, KeepsKnownKeysOnlyAtEveryLevel) {
  Json config = {
      {"Image", "busybox"},
      {"image", "ignored: wrong case"},
      {"Cmd", {"sh", "-c", "true"}},
      {"Env", nullptr},
      {"Surprise", {{"x", 1}}},
      {"ExposedPorts", {{"80/tcp", Json::object()}}},
      {"HostConfig",
       {{"Memory", 1048576},
        {"NotAHostKey", true},
        {"PortBindings", {{"80/tcp", {{{"HostIp", ""}, {"HostPort", "8080"}, {"Extra", 1}}}}, {"81/tcp", nullptr}}},
        {"RestartPolicy", {{"Name", "on-failure"}, {"MaximumRetryCount", 3}}},
        {"Mounts", {{{"Type", "tmpfs"}, {"Target", "/t"}, {"TmpfsOptions", {{"SizeBytes", 1024}, {"Bogus", 2}}}}}}}},
      {"NetworkingConfig",
       {{"EndpointsConfig", {{"net", {{"Aliases", {"a"}}, {"Unknown", "x"}}}}}, {"Other", 1}}},
  };
  auto body = decode_create_body(config);
  ASSERT_TRUE(body.has_value()) << body.error();
  EXPECT_EQ(Json::parse(body->dump()), Json::parse(R"({
    "Image": "busybox",
    "Cmd": ["sh", "-c", "true"],
    "ExposedPorts": {"80/tcp": {}},
    "HostConfig": {
      "Memory": 1048576,
      "PortBindings": {"80/tcp": [{"HostIp": "", "HostPort": "8080"}], "81/tcp": null},
      "RestartPolicy": {"Name": "on-failure", "MaximumRetryCount": 3},
      "Mounts": [{"Type": "tmpfs", "Target": "/t", "TmpfsOptions": {"SizeBytes": 1024}}]
    },
    "NetworkingConfig": {"EndpointsConfig": {"net": {"Aliases": ["a"]}}}
  })"));
}

TEST(CreateBody, WritesTopLevelKeysInTheApiOrder) {
  Json config = {{"NetworkingConfig", Json::object()}, {"Image", "busybox"}, {"Hostname", "h"},
                 {"HostConfig", Json::object()}, {"Tty", true}};
  auto body = decode_create_body(config);
  ASSERT_TRUE(body.has_value()) << body.error();
  EXPECT_EQ(body->dump(),
            R"({"Hostname":"h","Tty":true,"Image":"busybox","HostConfig":{},"NetworkingConfig":{}})");
}

TEST(CreateBody, RefusesValuesOfTheWrongTypeWithTheReadersMessage) {
  struct Case {
    Json config;
    const char* message;
  };
  const Case cases[] = {
      {{{"Image", 5}}, "invalid type: integer `5`, expected a string"},
      {{{"Tty", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {{{"Cmd", "sh -c true"}}, "invalid type: string \"sh -c true\", expected a sequence"},
      {{{"Env", {"A=1", 2}}}, "invalid type: integer `2`, expected a string"},
      {{{"Labels", {{"a", nullptr}}}}, "invalid type: null, expected a string"},
      {{{"StopTimeout", 1.5}}, "invalid type: floating point `1.5`, expected i64"},
      {{{"HostConfig", "host"}}, "invalid type: string \"host\", expected struct HostConfig"},
      {{{"HostConfig", {{"BlkioWeight", 70000}}}}, "invalid value: integer `70000`, expected u16"},
      {{{"HostConfig", {{"BlkioWeight", -1}}}}, "invalid value: integer `-1`, expected u16"},
      {{{"HostConfig", {{"Memory", 18446744073709551615ull}}}},
       "invalid value: integer `18446744073709551615`, expected i64"},
      {{{"ExposedPorts", {{"80/tcp", 1}}}}, "invalid type: integer `1`, expected a map"},
      {Json::array(), "invalid type: sequence, expected struct Config"},
      {nullptr, "invalid type: null, expected struct Config"},
  };
  for (const auto& c : cases) {
    auto body = decode_create_body(c.config);
    ASSERT_FALSE(body.has_value()) << c.config.dump();
    EXPECT_EQ(body.error(), c.message) << c.config.dump();
  }
}

}  // namespace
}  // namespace kestrelyn::container
