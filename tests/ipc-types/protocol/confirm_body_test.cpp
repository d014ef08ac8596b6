/*
 * Checks ConfirmBody wrapped around PingResponse, a record that pairs params with a confirm flag.
 * It reads either from a JSON object holding both keys or from a two-element array of the two
 * values. Errors from the inner params come through unchanged, and writing puts params before
 * confirm.
 */
#include "ipc-types/protocol/confirm_body.hpp"

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/protocol/ping_response.hpp"

namespace kestrelyn::ipc {
namespace {

using Body = ConfirmBody<PingResponse>;

TEST(ConfirmBody, ReadsFromTreeAsObjectOrPair) {
  const Json params = Json{{"version", 1}, {"pid", 2}, {"startedAt", "s"}};
  struct Case {
    Json body;
    std::string error;  // empty: reads
  };
  // Extra keys in the object form are ignored, and a one- or three-element array fails on length.
  // When the inner params lacks version, that key is the one reported. Messages name the type
  // ConfirmBody without its template argument.
  const std::vector<Case> cases = {
      {Json{{"params", params}, {"confirm", true}, {"other", 1}}, ""},
      {Json::array({params, false}), ""},
      {Json{{"params", params}}, "missing field `confirm`"},
      {Json{{"confirm", true}}, "missing field `params`"},
      {Json{{"params", params}, {"confirm", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {Json::array({params}), "invalid length 1, expected struct ConfirmBody with 2 elements"},
      {Json::array({params, true, 1}), "invalid length 3, expected fewer elements in array"},
      {Json{{"params", Json{{"pid", 2}}}, {"confirm", true}}, "missing field `version`"},
      {Json("x"), "invalid type: string \"x\", expected struct ConfirmBody"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto read = from_tree<Body>(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error();
      // Every readable case carries the same params, so pid 2 shows the inner record was really
      // read.
      EXPECT_EQ(read->params.pid, 2u);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

TEST(ConfirmBody, WritesParamsThenConfirm) {
  const Body body{PingResponse{1, 2, "s", std::nullopt, std::nullopt, std::nullopt}, true};
  // PingResponse's unset optional versions are left out of the nested object.
  EXPECT_EQ(to_compact(body), R"({"params":{"version":1,"pid":2,"startedAt":"s"},"confirm":true})");
}

}  // namespace
}  // namespace kestrelyn::ipc
