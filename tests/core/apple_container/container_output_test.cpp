/*
 * Checks the reader and the two mappers for the tool's container list JSON. read_containers and
 * parse_list decide which outputs are accepted; map_summary turns one container into a list entry,
 * and map_inspect turns one into an inspect document. Cases come either from a recorded list kept
 * with the fake tool or from small JSON strings, where element wraps one configuration and one
 * status into a one-entry list. Failures are checked by the start of the described error, so any
 * position text after it is not compared.
 */
#include "core/apple_container/container_output.hpp"

#include <gtest/gtest.h>

#include "tests/support/fake_container.hpp"

namespace kestrelyn::apple_container::container {
namespace {

using ipc::Json;

// Uses EXPECT rather than ASSERT, since gtest's fatal assertions only work in functions returning
// void; on failure the empty array makes the caller's size assertion fail.
Json summaries() {
  auto list = parse_list(test::FakeContainerTool::recorded("container_list.json"));
  EXPECT_TRUE(list.has_value()) << (list ? "" : describe(list.error()));
  return list ? *list : Json::array();
}

// status defaults to an empty object, which the reader accepts, so most cases vary only the
// configuration.
std::string element(std::string_view configuration, std::string_view status = R"({})") {
  return "[{\"configuration\":" + std::string(configuration) + ",\"status\":" + std::string(status) + "}]";
}

TEST(AppleContainerOutput, ReaderRules) {
  struct Case {
    std::string output;
    std::string error;  // empty: reads
  };
  const std::string image = R"("image":{})";
  // Nulls are accepted for initProcess, platform and creationDate but refused for labels and
  // publishedPorts. Keys differing only in case, such as ID and Labels, do not stand in for the
  // real fields. Ports must fit u16, so 70000, -1 and 80.5 are refused. An empty array is accepted
  // as status, a one-element array is too short for a container, and a missing status, image or id
  // is refused.
  const Case cases[] = {
      {"[]", ""},
      {element(R"({"id":"a",)" + image + "}"), ""},
      {element(R"({"id":"a",)" + image + R"(,"initProcess":null,"platform":null,"creationDate":null})"), ""},
      {element(R"({"id":"a",)" + image + R"(,"ID":"b","Labels":{"x":1},"networks":[1,{"a":null}]})"), ""},
      {R"([{"configuration":{"id":"a","image":{}}}])", "missing field `status`"},
      {element(R"({"id":"a"})"), "missing field `image`"},
      {element(R"({"ID":"a",)" + image + "}"), "missing field `id`"},
      {element(R"({"id":"a",)" + image + R"(,"labels":null})"), "invalid type: null, expected a map"},
      {element(R"({"id":"a",)" + image + R"(,"publishedPorts":null})"), "invalid type: null, expected a sequence"},
      {element(R"({"id":"a",)" + image + R"(,"publishedPorts":[{"hostPort":70000,"containerPort":80}]})"),
       "invalid value: integer `70000`, expected u16"},
      {element(R"({"id":"a",)" + image + R"(,"publishedPorts":[{"hostPort":-1,"containerPort":80}]})"),
       "invalid value: integer `-1`, expected u16"},
      {element(R"({"id":"a",)" + image + R"(,"publishedPorts":[{"hostPort":80.5,"containerPort":80}]})"),
       "invalid type: floating point `80.5`, expected u16"},
      {element(R"({"id":"a","id":"b",)" + image + "}"), "duplicate field `id`"},
      {R"([{"configuration":{"id":"a","image":{}},"status":[]}])", ""},
      {R"([{"configuration":{"id":"a","image":{}},"status":{},"x":1},])", "trailing comma"},
      {R"([["a"]])", "invalid type: string \"a\", expected struct AcContainerConfig"},
      {R"([[{"id":"a","image":{}}]])", "invalid length 1, expected struct AcContainer with 2 elements"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    auto read = read_containers(c.output);
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value()) << c.output << ": " << (read ? "" : describe(read.error()));
    } else {
      ASSERT_FALSE(read.has_value()) << c.output;
      // starts_with leaves room for position text after the message.
      EXPECT_TRUE(describe(read.error()).starts_with("failed to parse container output: " + c.error))
          << c.output << ": " << describe(read.error());
    }
  }
}

TEST(AppleContainerOutput, SummariesOfTheRecordedList) {
  const Json list = summaries();
  // The recorded list gives three containers: one running, one exited and one created.
  ASSERT_EQ(list.size(), 3u);
  // Ports keeps one entry per published port, with IP only where a host address was given. Command
  // joins executable and arguments with single spaces and no quoting, so daemon off; reads as two
  // words.
  const Json web = Json::parse(R"({
    "Command": "/docker-entrypoint.sh nginx -g daemon off;", "Created": 1714550400, "Id": "web",
    "Image": "docker.io/library/nginx:1.27", "ImageID": "sha256:aa11", "Labels": {"tier": "front"},
    "Names": ["web"],
    "Ports": [{"IP": "127.0.0.1", "PrivatePort": 80, "PublicPort": 8080, "Type": "tcp"},
              {"PrivatePort": 80, "PublicPort": 8081, "Type": "tcp"},
              {"PrivatePort": 53, "PublicPort": 5353, "Type": "udp"}],
    "State": "running", "Status": "Up"})");
  EXPECT_EQ(list[0], web);
  // An empty executable is left out of the command; a date that is not RFC 3339 gives none.
  EXPECT_EQ(list[1]["Command"], "sh -c");
  EXPECT_FALSE(list[1].contains("Created"));
  EXPECT_EQ(list[1]["State"], "exited");
  EXPECT_EQ(list[1]["Status"], "Exited");
  EXPECT_EQ(list[1]["Ports"], Json::array());
  EXPECT_EQ(list[1]["Labels"], Json::object());
  // The third entry has no Command key at all, and its Image and ImageID are empty strings rather
  // than absent.
  EXPECT_FALSE(list[2].contains("Command"));
  EXPECT_EQ(list[2]["Image"], "");
  EXPECT_EQ(list[2]["ImageID"], "");
  EXPECT_EQ(list[2]["State"], "created");
  EXPECT_EQ(list[2]["Status"], "Created");
}

TEST(AppleContainerOutput, StateWordsAreComparedExactly) {
  struct Case {
    const char* word;
    const char* state;
    const char* status;
    const char* inspect_status;
    bool running;
  };
  // Only the exact lowercase words running and stopping count as running, and stopped as exited.
  // Every other word, including Running, empty and paused, maps to created.
  const Case cases[] = {
      {"running", "running", "Up", "running", true},     {"stopping", "running", "Stopping", "running", true},
      {"stopped", "exited", "Exited", "exited", false},  {"Running", "created", "Created", "created", false},
      {"", "created", "Created", "created", false},      {"paused", "created", "Created", "created", false},
  };
  for (const auto& c : cases) {
    AcContainer container;
    container.configuration.id = "x";
    container.status.state = c.word;
    // Only id and state are set, so every other part of the container keeps its default value.
    const Json summary = map_summary(container);
    EXPECT_EQ(summary["State"], c.state) << c.word;
    EXPECT_EQ(summary["Status"], c.status) << c.word;
    const Json inspected = map_inspect(container);
    EXPECT_EQ(inspected["State"], (Json{{"Running", c.running}, {"Status", c.inspect_status}})) << c.word;
  }
}

TEST(AppleContainerOutput, InspectOfTheRecordedContainer) {
  // The whole recorded list is passed, and the expected Id shows that the first entry, web, is the
  // one mapped.
  auto document = parse_inspect(test::FakeContainerTool::recorded("container_list.json"));
  ASSERT_TRUE(document.has_value());
  ASSERT_TRUE(document->has_value());
  // Bindings are keyed by port and protocol, with HostPort as a string and HostIp only where
  // given; the same object is expected under HostConfig and NetworkSettings.
  const Json bindings = Json::parse(R"({"53/udp": [{"HostPort": "5353"}],
    "80/tcp": [{"HostIp": "127.0.0.1", "HostPort": "8080"}, {"HostPort": "8081"}]})");
  // Args leaves out the executable that Cmd starts with, and Name gets a leading slash. Image is
  // the image digest rather than its name, and Platform joins os, architecture and variant with
  // slashes.
  const Json expected = Json::parse(R"({
    "Args": ["nginx", "-g", "daemon off;"],
    "Config": {"Cmd": ["/docker-entrypoint.sh", "nginx", "-g", "daemon off;"],
               "Env": ["PATH=/usr/sbin:/usr/bin", "NGINX_VERSION=1.27"],
               "ExposedPorts": {"53/udp": {}, "80/tcp": {}}, "Image": "docker.io/library/nginx:1.27",
               "Labels": {"tier": "front"}, "Tty": false, "WorkingDir": "/"},
    "Created": "2024-05-01T10:00:00+02:00", "Id": "web", "Image": "sha256:aa11", "Name": "/web",
    "Path": "/docker-entrypoint.sh", "Platform": "linux/arm64/v8",
    "State": {"Running": true, "StartedAt": "2024-05-01T08:00:05Z", "Status": "running"}})");
  Json with_ports = expected;
  with_ports["HostConfig"] = {{"PortBindings", bindings}};
  with_ports["NetworkSettings"] = {{"Ports", bindings}};
  EXPECT_EQ(**document, with_ports);

  // An empty list is a successful read with no document, which is why the result is an expected
  // holding an optional.
  auto empty = parse_inspect("[]");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());
}

TEST(AppleContainerOutput, InspectOfWhatTheToolLeftOut) {
  auto read = read_containers(R"([
    {"configuration":{"id":"batch","image":{},"initProcess":{"executable":"","arguments":["sh","-c"]},
                      "publishedPorts":[{"hostPort":8080,"containerPort":80,"proto":"UDP"}],
                      "platform":{"os":"linux","architecture":"amd64","variant":""}},
     "status":{"state":"stopped"}},
    {"configuration":{"id":"bare","image":{}},"status":{}}])");
  ASSERT_TRUE(read.has_value());
  // The empty executable gives no Path key yet stays as an empty first word of Cmd. The empty
  // variant is dropped from Platform along with its slash.
  const Json batch = map_inspect((*read)[0]);
  EXPECT_FALSE(batch.contains("Path"));
  EXPECT_EQ(batch["Args"], Json::array({"sh", "-c"}));
  EXPECT_EQ(batch["Config"]["Cmd"], Json::array({"", "sh", "-c"}));
  EXPECT_FALSE(batch["Config"].contains("Env"));
  EXPECT_EQ(batch["Platform"], "linux/amd64");
  // The protocol word is kept as written in inspect, and only "udp" is UDP in the summary.
  EXPECT_EQ(batch["HostConfig"]["PortBindings"], Json::parse(R"({"80/UDP":[{"HostPort":"8080"}]})"));
  EXPECT_EQ(map_summary((*read)[0])["Ports"][0]["Type"], "tcp");

  // With nothing but id and image, inspect still has Config with an empty Image and Labels, the
  // slash-prefixed Name, and a created, not-running State.
  const Json bare = map_inspect((*read)[1]);
  EXPECT_EQ(bare, Json::parse(R"({"Config":{"Image":"","Labels":{}},"Id":"bare","Image":"","Name":"/bare",
                                  "State":{"Running":false,"Status":"created"}})"));
}

}  // namespace
}  // namespace kestrelyn::apple_container::container
