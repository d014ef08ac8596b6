/*
 * Checks the conversion of engine event messages into flat event records, and the request target
 * sent for an events stream. convert takes the parsed message plus a current time, which it uses
 * when the message has no time. It returns nothing for a type or scope outside the engine's listed
 * values. Records are compared through their compact encoding. The request test renders
 * events_request through docker::request_target against a fixed API version.
 */
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/system/events.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::system::events {
namespace {

using Json = nlohmann::json;
using namespace std::chrono;

// A fixed now with a millisecond fraction, so the row without a time shows that fraction kept in
// the written timestamp.
const system_clock::time_point kNow = sys_days{year{2030} / 1 / 2} + hours{3} + milliseconds{250};

TEST(EngineEvents, MessagesBecomeFlatRecords) {
  struct Case {
    const char* name;
    const char* message;
    std::optional<std::string> written;
  };
  // Keys are lowercased and Actor.ID becomes actor.id. Missing actor parts become an empty id and
  // empty attributes, and a missing scope becomes null. An empty Type or scope string is written
  // as "empty", while a missing Type stays an empty string. Time counts seconds from the epoch: 0
  // gives the epoch itself, 60 one minute past it, and -86400 one day before. When timeNano is
  // also present, the written stamp still has whole seconds only.
  const Case cases[] = {
      {"a full container event",
       R"({"Type":"container","Action":"start","Actor":{"ID":"abc","Attributes":{"image":"busybox","name":"web"}},
           "scope":"local","time":1700000000,"timeNano":1700000000123456789})",
       R"({"timestamp":"2023-11-14T22:13:20+00:00","type":"container","action":"start","actor":{"id":"abc","attributes":{"image":"busybox","name":"web"}},"scope":"local"})"},
      {"time zero is the epoch, not now", R"({"Type":"image","Action":"pull","time":0})",
       R"({"timestamp":"1970-01-01T00:00:00+00:00","type":"image","action":"pull","actor":{"id":"","attributes":{}},"scope":null})"},
      {"no time is stamped now", R"({"Type":"network","Action":"create"})",
       R"({"timestamp":"2030-01-02T03:00:00.250+00:00","type":"network","action":"create","actor":{"id":"","attributes":{}},"scope":null})"},
      {"the engine's empty type and scope", R"({"Type":"","Action":"x","scope":"","time":60})",
       R"({"timestamp":"1970-01-01T00:01:00+00:00","type":"empty","action":"x","actor":{"id":"","attributes":{}},"scope":"empty"})"},
      {"no type at all, negative time", R"({"time":-86400})",
       R"({"timestamp":"1969-12-31T00:00:00+00:00","type":"","action":"","actor":{"id":"","attributes":{}},"scope":null})"},
      {"a type the engine API does not list is skipped", R"({"Type":"quantum","Action":"entangle","time":1})",
       std::nullopt},
      {"a scope the engine API does not list is skipped", R"({"Type":"container","scope":"galaxy","time":1})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto event = convert(Json::parse(c.message), kNow);
    // Presence is asserted first, so a skipped message never reaches the encoding check.
    ASSERT_EQ(event.has_value(), c.written.has_value()) << c.name;
    if (event) { EXPECT_EQ(ipc::to_compact(*event), *c.written) << c.name; }
  }
}

TEST(EngineEvents, RequestSendsFiltersAlwaysAndTimesOnlyWhenGiven) {
  // With no parameters, filters is still sent as a percent-encoded empty object, and neither since
  // nor until appears.
  auto bare = docker::request_target(events_request({}), "1.41");
  EXPECT_EQ(*bare, "/v1.41/events?filters=%7B%7D");
  // since and until pass through as strings and come before filters in the query, and the filter
  // map is encoded as a JSON object of string arrays.
  ipc::EventsStreamParams params{"1700000000", "1700000100",
                                 std::map<std::string, std::vector<std::string>>{{"type", {"container"}}}};
  auto full = docker::request_target(events_request(params), "1.41");
  EXPECT_EQ(*full, "/v1.41/events?since=1700000000&until=1700000100&filters=%7B%22type%22:%5B%22container%22%5D%7D");
}

}  // namespace
}  // namespace kestrelyn::system::events
