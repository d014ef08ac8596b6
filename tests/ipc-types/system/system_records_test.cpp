/*
 * Checks the system-area IPC records: how parameter bodies and event frames read from JSON, how a
 * DockerEvent is written, and what their schemas publish. Reading goes through read_body, whose
 * results here are either the record written back compactly or an "error: " message, so one
 * expected string covers both outcomes. Since optional members are written back as null, each
 * successful row also shows which keys the record declares and in what order.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/system/docker_event.hpp"
#include "ipc-types/system/docker_info_params.hpp"
#include "ipc-types/system/events_stream_params.hpp"
#include "ipc-types/system/ping_host_params.hpp"
#include "ipc-types/system/system_df_params.hpp"
#include "ipc-types/system/system_prune_params.hpp"
#include "tests/support/record_cases.hpp"
#include "tests/support/record_checks.hpp"

namespace ipc = kestrelyn::ipc;
using kestrelyn::test::read_body;

namespace {

// One table row: a rule name for failure output, the reader to run, the input body, and the single
// string that reader must return.
struct SystemCase {
  std::string_view rule;
  // A plain function pointer lets read_body instances for different record types share one row
  // type.
  std::string (*read)(std::string_view);
  std::string_view body;
  std::string_view expected;
};

TEST(SystemRecords, ReadParametersByTheirDeclarations) {
  // An empty object reads with all five prune flags null, and the array form fills them in
  // declaration order: containers, images, networks, volumes, buildCache.
  const SystemCase cases[] = {
      {"no flags", &read_body<ipc::SystemPruneParams>, "{}",
       R"({"containers":null,"images":null,"networks":null,"volumes":null,"buildCache":null})"},
      {"a flag and a null flag", &read_body<ipc::SystemPruneParams>, R"({"images":true,"volumes":null})",
       R"({"containers":null,"images":true,"networks":null,"volumes":null,"buildCache":null})"},
      {"flag given as text", &read_body<ipc::SystemPruneParams>, R"({"containers":"true"})",
       R"(error: invalid type: string "true", expected a boolean)"},
      {"flags in array form", &read_body<ipc::SystemPruneParams>, "[true,null,false,null,true]",
       R"({"containers":true,"images":null,"networks":false,"volumes":null,"buildCache":true})"},
      {"missing address", &read_body<ipc::PingHostParams>, "{}", "error: missing field `address`"},
      {"null address", &read_body<ipc::PingHostParams>, R"({"address":null})",
       "error: invalid type: null, expected a string"},
      {"filter values are lists", &read_body<ipc::EventsStreamParams>,
       R"({"filters":{"type":"container"}})", R"(error: invalid type: string "container", expected a sequence)"},
      {"filters must be a map", &read_body<ipc::EventsStreamParams>, R"({"filters":["type"]})",
       "error: invalid type: sequence, expected a map"},
      {"null filters", &read_body<ipc::EventsStreamParams>, R"({"since":"10m","filters":null})",
       R"({"since":"10m","until":null,"filters":null})"},
      {"window and filters", &read_body<ipc::EventsStreamParams>,
       R"({"until":"2024-01-01T00:00:00Z","filters":{"type":["container","image"]}})",
       R"({"since":null,"until":"2024-01-01T00:00:00Z","filters":{"type":["container","image"]}})"},
      {"df takes any keys", &read_body<ipc::SystemDfParams>, R"({"verbose":true,"x":{"y":null}})", "{}"},
      {"info takes the empty array", &read_body<ipc::DockerInfoParams>, "[]", "{}"},
      {"info refuses a string", &read_body<ipc::DockerInfoParams>, R"("all")",
       R"(error: invalid type: string "all", expected struct DockerInfoParams)"},
      {"event without scope", &read_body<ipc::DockerEvent>,
       R"({"timestamp":"t","type":"container","action":"start","actor":{"id":"c1","attributes":{}}})",
       R"({"timestamp":"t","type":"container","action":"start","actor":{"id":"c1","attributes":{}},"scope":null})"},
      {"event missing keys in declaration order", &read_body<ipc::DockerEvent>,
       R"({"timestamp":"t","action":"start"})", "error: missing field `type`"},
      {"actor without attributes", &read_body<ipc::DockerEvent>,
       R"({"timestamp":"t","type":"","action":"","actor":{"id":"c1"}})", "error: missing field `attributes`"},
      {"attribute values are text", &read_body<ipc::DockerEvent>,
       R"({"timestamp":"t","type":"","action":"","actor":{"id":"","attributes":{"exitCode":1}}})",
       "error: invalid type: integer `1`, expected a string"},
      {"numeric timestamp", &read_body<ipc::DockerEvent>,
       R"({"timestamp":1700000000,"type":"","action":"","actor":{"id":"","attributes":{}}})",
       "error: invalid type: integer `1700000000`, expected a string"},
  };
  // Streaming c.rule onto the check names the failing row in the test output.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.body), c.expected) << c.rule;
}

// Writing keeps member order timestamp, type, action, actor, scope, and a missing scope is written
// as null rather than dropped.
TEST(SystemRecords, EventFrameKeepsDeclarationOrder) {
  ipc::DockerEvent event{.timestamp = "1970-01-01T00:00:00+00:00",
                         .type = "",
                         .action = "",
                         .actor = {.id = "", .attributes = {}},
                         .scope = std::nullopt};
  EXPECT_EQ(ipc::to_compact(event),
            R"({"timestamp":"1970-01-01T00:00:00+00:00","type":"","action":"","actor":{"id":"","attributes":{}},"scope":null})");

  event.type = "container";
  event.action = "die";
  // name is inserted before exitCode, yet the written object lists exitCode first, so attributes
  // come out in key order.
  event.actor = {.id = "c1", .attributes = {{"name", "web"}, {"exitCode", "0"}}};
  event.scope = "local";
  EXPECT_EQ(ipc::to_compact(event),
            R"({"timestamp":"1970-01-01T00:00:00+00:00","type":"container","action":"die",)"
            R"("actor":{"id":"c1","attributes":{"exitCode":"0","name":"web"}},"scope":"local"})");
}

TEST(SystemRecords, Schemas) {
  const ipc::Json event = ipc::schema_document<ipc::DockerEvent>();
  // Required keys are sorted and leave out the optional scope; the actor is a $ref into the
  // document's own definitions.
  EXPECT_EQ(event["required"], ipc::Json::parse(R"(["action","actor","timestamp","type"])"));
  EXPECT_EQ(event["properties"]["actor"], ipc::Json::parse(R"({"$ref":"#/definitions/DockerEventActor"})"));
  EXPECT_EQ(event["properties"]["scope"], ipc::Json::parse(R"({"type":["string","null"]})"));
  EXPECT_EQ(event["definitions"]["DockerEventActor"]["properties"]["attributes"],
            ipc::Json::parse(R"({"type":"object","additionalProperties":{"type":"string"}})"));

  const ipc::Json events = ipc::schema_document<ipc::EventsStreamParams>();
  // filters is published as a nullable map of string arrays, matching the read rows above.
  EXPECT_EQ(events["properties"]["filters"],
            ipc::Json::parse(R"({"type":["object","null"],"additionalProperties":{"type":"array","items":{"type":"string"}}})"));

  // Records without fields share one body and differ only in their titles.
  ipc::Json df = ipc::schema_document<ipc::SystemDfParams>();
  ipc::Json info = ipc::schema_document<ipc::DockerInfoParams>();
  EXPECT_EQ(df["title"], "SystemDfParams");
  EXPECT_EQ(df["type"], "object");
  // erase changes the Json in place, which is why df and info are not const.
  df.erase("title");
  info.erase("title");
  EXPECT_EQ(df, info);
}

// DockerEventActor is listed along with DockerEvent, so the nested record's schema is checked on
// its own too.
TEST(SystemRecords, EverySchemaIsSelfContained) {
  kestrelyn::test::expect_sound_schemas<ipc::SystemDfParams, ipc::DockerInfoParams, ipc::PingHostParams,
                                        ipc::SystemPruneParams, ipc::EventsStreamParams, ipc::DockerEvent,
                                        ipc::DockerEventActor>();
}

}  // namespace
