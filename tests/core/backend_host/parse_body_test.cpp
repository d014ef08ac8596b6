#include "core/backend_host/parse_body.hpp"

#include <gtest/gtest.h>

#include "ipc-types/compose/compose_up_params.hpp"
#include "ipc-types/container/container_name_params.hpp"
#include "ipc-types/container/create_container_params.hpp"
#include "ipc-types/container/list_containers_params.hpp"
#include "ipc-types/container/tunnel_params.hpp"
#include "ipc-types/host/host_params.hpp"

namespace kestrelyn::backend_host {
namespace {

// What one body reads as: the confirmation, or the exact error text the client sees.
struct BodyCase {
  std::string body;
  std::optional<bool> confirm;  // nullopt: the read fails
  std::string error = {};       // the displayed error when it fails
};

template <class T>
void check_cases(const std::vector<BodyCase>& cases) {
  for (const auto& row : cases) {
    auto parsed = parse_body<T>(ipc::Json::parse(row.body));
    if (row.confirm) {
      ASSERT_TRUE(parsed) << row.body << ": " << describe(parsed.error());
      EXPECT_EQ(parsed->confirm, *row.confirm) << row.body;
    } else {
      ASSERT_FALSE(parsed) << row.body;
      EXPECT_EQ(describe(parsed.error()), row.error) << row.body;
      EXPECT_EQ(http_status(parsed.error()), 400);
    }
  }
}

TEST(ParseBody, RecordWithARequiredField) {
  check_cases<ipc::StartContainerParams>({
      {R"({"params":{"name":"web"},"confirm":true})", true},
      {R"({"params":{"name":"web"},"confirm":false,"extra":1})", false},
      {R"([{"name":"web"},true])", true},
      {R"({"name":"web"})", false},
      {R"(["web"])", false},
      // No "confirm": still the wrapped form, unconfirmed.
      {R"({"params":{"name":"web"}})", false},
      // A "params" that is not the record: its own fault, where it is.
      {R"({"params":{"name":5},"confirm":false})", std::nullopt,
       "bad request: invalid request body: params.name: invalid type: integer `5`, expected a "
       "string"},
      {R"({"params":{},"confirm":false})", std::nullopt,
       "bad request: invalid request body: params: missing field `name`"},
      {R"({"params":["web",1],"confirm":false})", std::nullopt,
       "bad request: invalid request body: params: invalid length 2, expected fewer elements in "
       "array"},
      {R"({"params":{"name":"web"},"confirm":"yes"})", std::nullopt,
       "bad request: invalid request body: confirm: invalid type: string \"yes\", expected a "
       "boolean"},
      {R"({"params":"web","confirm":true})", std::nullopt,
       "bad request: invalid request body: params: invalid type: string \"web\", expected struct "
       "StartContainerParams"},
      // An array that is not the wrapped form is the record's own array form.
      {R"([{"name":5},true])", std::nullopt,
       "bad request: invalid request body: invalid type: map, expected a string"},
      {R"({})", std::nullopt, "bad request: invalid request body: missing field `name`"},
      {R"(null)", std::nullopt,
       "bad request: invalid request body: invalid type: null, expected struct "
       "StartContainerParams"},
      {R"("web")", std::nullopt,
       "bad request: invalid request body: invalid type: string \"web\", expected struct "
       "StartContainerParams"},
  });
}

TEST(ParseBody, WrappedParametersAreNeverDroppedForLackOfConfirm) {
  auto parsed = parse_body<ipc::ListContainersParams>(
      ipc::Json::parse(R"({"params":{"all":true}})"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->params.all, true);
  EXPECT_FALSE(parsed->confirm);

  auto bare = parse_body<ipc::ListContainersParams>(ipc::Json::parse(R"({"all":true})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->params.all, true);
}

// A record whose fields are all optional reads any object; a mistyped field inside "params"
// must still be refused rather than leave every field at its default.
TEST(ParseBody, AllOptionalRecordRefusesAMistypedWrappedField) {
  check_cases<ipc::ListContainersParams>({
      {R"({"params":{"all":"yes"},"confirm":false})", std::nullopt,
       "bad request: invalid request body: params.all: invalid type: string \"yes\", expected a "
       "boolean"},
      {R"({"params":{"all":"yes"}})", std::nullopt,
       "bad request: invalid request body: params.all: invalid type: string \"yes\", expected a "
       "boolean"},
      {R"({"all":"yes"})", std::nullopt,
       "bad request: invalid request body: invalid type: string \"yes\", expected a boolean"},
      {R"({"params":{"filters":{"label":["a",7]}},"confirm":false})", std::nullopt,
       "bad request: invalid request body: params.filters.label[1]: invalid type: integer `7`, "
       "expected a string"},
      {R"({"params":{"all":true,"filters":{"status":["running"]}},"confirm":true})", true},
  });
}

TEST(ParseBody, RecordWithoutFields) {
  check_cases<ipc::TunnelStatusParams>({
      {R"({})", false},
      {R"({"anything":1})", false},
      {R"([])", false},
      {R"({"params":{},"confirm":true})", true},
      // A null "params" is a call without parameters: the body itself is the record.
      {R"({"params":null,"confirm":true})", false},
      {R"({"params":5,"confirm":true})", std::nullopt,
       "bad request: invalid request body: params: invalid type: integer `5`, expected struct "
       "TunnelStatusParams"},
      {R"([1,2])", std::nullopt,
       "bad request: invalid request body: invalid length 2, expected fewer elements in array"},
  });
}

TEST(ParseBody, NullOnlyRecord) {
  check_cases<ipc::ListHostsParams>({
      {R"(null)", false},
      {R"({"params":null,"confirm":true})", true},
      {R"({"params":null})", false},
      {R"({})", std::nullopt,
       "bad request: invalid request body: invalid type: map, expected unit struct "
       "ListHostsParams"},
      {R"({"params":{},"confirm":true})", std::nullopt,
       "bad request: invalid request body: params: invalid type: map, expected unit struct "
       "ListHostsParams"},
  });
}

TEST(ParseBody, ObjectOnlyRecordRefusesTheArrayForm) {
  auto parsed = parse_body<ipc::ComposeUpParams>(ipc::Json::parse(R"([{}])"));
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(describe(parsed.error()).starts_with("bad request: invalid request body: invalid type: sequence"))
      << describe(parsed.error());
}

TEST(ParseBody, RecordWithItsOwnParamsKeyKeepsItsBareForm) {
  // CreateContainerParams has keys "params" and "config"; its inner "params" is no whole
  // record, so the body is the bare record even with a "confirm" beside it.
  auto parsed = parse_body<ipc::CreateContainerParams>(ipc::Json::parse(
      R"({"params":{"name":"web"},"config":{"Image":"busybox"},"confirm":true})"));
  ASSERT_TRUE(parsed) << describe(parsed.error());
  EXPECT_FALSE(parsed->confirm);
  EXPECT_EQ(parsed->params.params.name, "web");

  check_cases<ipc::CreateContainerParams>({
      {R"({"params":{"params":{"name":"web"},"config":null},"confirm":true})", true},
      // Neither reading works: the fault is named in the form the body has.
      {R"({"params":{"name":5},"config":{}})", std::nullopt,
       "bad request: invalid request body: invalid type: integer `5`, expected a string"},
      {R"({"params":{"params":{"name":5},"config":{}},"confirm":true})", std::nullopt,
       "bad request: invalid request body: params.params.name: invalid type: integer `5`, "
       "expected a string"},
      {R"({"params":{"name":"web"}})", std::nullopt,
       "bad request: invalid request body: missing field `config`"},
  });
}

}  // namespace
}  // namespace kestrelyn::backend_host
