/*
 * Checks how the compose parameter records read JSON bodies, write them back and describe
 * themselves as schemas. Each case pairs a body with the text read_body returns: the record
 * written back compactly, or "error: " and the reader's message, so one comparison covers both
 * directions. The up, start, stop, restart and pull records share a flattened set of global
 * options at their own top level. The cases fix which keys are read or ignored and the order in
 * which fields are checked. The schema tests check that embedded options show up as plain
 * properties and that each listed type passes the shared schema checks.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/compose/compose_pull_progress.hpp"
#include "ipc-types/compose/compose_remove_params.hpp"
#include "ipc-types/compose/compose_service_params.hpp"
#include "ipc-types/compose/compose_up_params.hpp"
#include "ipc-types/compose/deploy_compose_stack_params.hpp"
#include "ipc-types/compose/list_compose_projects_params.hpp"
#include "tests/support/record_cases.hpp"
#include "tests/support/record_checks.hpp"

namespace ipc = kestrelyn::ipc;
using kestrelyn::test::read_body;

namespace {

// rule labels a failing case. read is a read_body instantiation for the record under test.
// expected is the written-back body or an error line.
struct ComposeCase {
  std::string_view rule;
  std::string (*read)(std::string_view);
  std::string_view body;
  std::string expected;
};

// Absent global options are written back as explicit nulls in this order. with_project puts them
// after projectName and before the record's own keys, matching how the embedding records write.
constexpr std::string_view no_options =
    R"("workingDir":null,"configFiles":null,"envFile":null,"profile":null,"progress":null,"dryRun":null)";

std::string with_project(std::string_view own) {
  return R"({"projectName":"shop",)" + std::string(no_options) + "," + std::string(own) + "}";
}

TEST(ComposeRecords, FlattenedOptionsShareTheTopLevel) {
  const std::string up_plain = with_project(R"("detach":null)");
  const std::string stop_plain = with_project(R"("service":null)");
  const ComposeCase cases[] = {
      {"project name only", &read_body<ipc::ComposeUpParams>, R"({"projectName":"shop"})", up_plain},
      {"every option", &read_body<ipc::ComposeUpParams>,
       R"({"projectName":"shop","workingDir":"/srv","configFiles":"a.yml, ,b.yml","envFile":".env",)"
       R"("profile":"dev","progress":"plain","dryRun":true,"detach":false})",
       R"({"projectName":"shop","workingDir":"/srv","configFiles":"a.yml, ,b.yml","envFile":".env",)"
       R"("profile":"dev","progress":"plain","dryRun":true,"detach":false})"},
      {"null own key", &read_body<ipc::ComposeStopParams>, R"({"projectName":"shop","service":null})",
       stop_plain},
      {"another record's own key is ignored", &read_body<ipc::ComposeRestartParams>,
       R"({"projectName":"shop","unknown":[1],"detach":true})", with_project(R"("service":null)")},
      {"service key ignored by up", &read_body<ipc::ComposeUpParams>,
       R"({"projectName":"shop","service":"web"})", up_plain},
      {"own key read", &read_body<ipc::ComposePullParams>, R"({"service":"web","projectName":"shop"})",
       with_project(R"("service":"web")")},
      {"keys are case-sensitive (up)", &read_body<ipc::ComposeUpParams>, R"({"projectname":"shop"})",
       "error: missing field `projectName`"},
      {"keys are case-sensitive (start)", &read_body<ipc::ComposeStartParams>,
       R"({"projectname":"shop"})", "error: missing field `projectName`"},
      {"keys are case-sensitive (stop)", &read_body<ipc::ComposeStopParams>, R"({"projectname":"shop"})",
       "error: missing field `projectName`"},
      {"keys are case-sensitive (restart)", &read_body<ipc::ComposeRestartParams>,
       R"({"projectname":"shop"})", "error: missing field `projectName`"},
      {"keys are case-sensitive (pull)", &read_body<ipc::ComposePullParams>, R"({"projectname":"shop"})",
       "error: missing field `projectName`"},
      {"option of the wrong kind", &read_body<ipc::ComposeUpParams>,
       R"({"projectName":"shop","dryRun":"true"})",
       R"(error: invalid type: string "true", expected a boolean)"},
      {"own key's kind checked before the project name", &read_body<ipc::ComposeStartParams>,
       R"({"service":5})", "error: invalid type: integer `5`, expected a string"},
      {"option's kind checked before the project name", &read_body<ipc::ComposeUpParams>,
       R"({"envFile":false})", "error: invalid type: boolean `false`, expected a string"},
      {"own key read before options that sort ahead of it", &read_body<ipc::ComposeUpParams>,
       R"({"configFiles":1,"detach":"yes"})", R"(error: invalid type: string "yes", expected a boolean)"},
      {"own key read before options (service)", &read_body<ipc::ComposeStopParams>,
       R"({"dryRun":"x","service":5})", "error: invalid type: integer `5`, expected a string"},
      {"no array form", &read_body<ipc::ComposeUpParams>, R"(["shop",null,null,null,null,null,null,true])",
       "error: invalid type: sequence, expected struct ComposeUpParams"},
      {"string body", &read_body<ipc::ComposeStartParams>, R"("x")",
       R"(error: invalid type: string "x", expected struct ComposeStartParams)"},
  };
  // Absent options come back as null, configFiles is kept as given with its blank entry, unknown
  // keys are dropped, and key names are case-sensitive. The ordering cases show that a record's
  // own key is type-checked before the embedded options, and both before a missing projectName is
  // reported. Records with flattened options refuse the array form.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.body), c.expected) << c.rule;
}

// Records without flattened options: remove accepts the array form, envVars is required even
// though it is a map, and its values must be strings.
TEST(ComposeRecords, PlainRecordsFollowTheGeneralRules) {
  const ComposeCase cases[] = {
      {"remove with null flag", &read_body<ipc::ComposeRemoveParams>,
       R"({"projectName":"shop","removeVolumes":null})", R"({"projectName":"shop","removeVolumes":null})"},
      {"remove in array form", &read_body<ipc::ComposeRemoveParams>, R"(["shop",true])",
       R"({"projectName":"shop","removeVolumes":true})"},
      {"deploy without variables", &read_body<ipc::DeployComposeStackParams>,
       R"({"composeContent":"services: {}","projectName":"shop"})", "error: missing field `envVars`"},
      {"deploy with empty variables", &read_body<ipc::DeployComposeStackParams>,
       R"({"composeContent":"services: {}","projectName":"shop","envVars":{}})",
       R"({"composeContent":"services: {}","projectName":"shop","envVars":{}})"},
      {"deploy missing keys in declaration order", &read_body<ipc::DeployComposeStackParams>,
       R"({"envVars":{}})", "error: missing field `composeContent`"},
      {"deploy variable values are text", &read_body<ipc::DeployComposeStackParams>,
       R"({"composeContent":"","projectName":"p","envVars":{"PORT":8080}})",
       "error: invalid type: integer `8080`, expected a string"},
      {"list reads any object", &read_body<ipc::ListComposeProjectsParams>, R"({"x":[1,2]})", "{}"},
      {"list refuses a non-empty array", &read_body<ipc::ListComposeProjectsParams>, "[1]",
       "error: invalid length 1, expected fewer elements in array"},
      {"pull line", &read_body<ipc::ComposePullProgress>, R"({"stream":"stdout","line":"web Pulled"})",
       R"({"line":"web Pulled","stream":"stdout","service":null})"},
      {"stream names compared exactly", &read_body<ipc::ComposePullProgress>,
       R"({"line":"x","stream":"STDOUT"})", "error: unknown variant `STDOUT`, expected `stdout` or `stderr`"},
      {"pull line without its text", &read_body<ipc::ComposePullProgress>, R"({"stream":"stderr"})",
       "error: missing field `line`"},
  };
  // The list record ignores every key of an object but refuses a non-empty array. Stream names
  // must match in lower case exactly, and a progress line without service writes it back as null.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.body), c.expected) << c.rule;
}

// Progress writes line, stream and service in declaration order, with an empty line kept and a
// missing service written as null.
TEST(ComposeRecords, PullProgressWritesEveryKeyInDeclarationOrder) {
  EXPECT_EQ(ipc::to_compact(ipc::ComposePullProgress{.line = "db Pulling",
                                                     .stream = ipc::ComposePullStream::Stderr,
                                                     .service = std::nullopt}),
            R"({"line":"db Pulling","stream":"stderr","service":null})");
  EXPECT_EQ(ipc::to_compact(ipc::ComposePullProgress{.line = "",
                                                     .stream = ipc::ComposePullStream::Stdout,
                                                     .service = "db"}),
            R"({"line":"","stream":"stdout","service":"db"})");
}

// The embedded options appear as the record's own properties. Only projectName is required, and
// optional options have a nullable type.
TEST(ComposeRecords, EmbeddingSchemasCarryTheOptionsAsTheirOwnProperties) {
  const ipc::Json up = ipc::schema_document<ipc::ComposeUpParams>();
  EXPECT_EQ(up["title"], "ComposeUpParams");
  EXPECT_EQ(up["required"], ipc::Json::parse(R"(["projectName"])"));
  ipc::Json keys = ipc::Json::array();
  // items() walks the properties in sorted key order, which is why the expected list is
  // alphabetical rather than in declaration order.
  for (const auto& [key, schema] : up["properties"].items()) keys.push_back(key);
  EXPECT_EQ(keys, ipc::Json::parse(R"(["configFiles","detach","dryRun","envFile","profile","progress",
                                       "projectName","workingDir"])"));
  EXPECT_EQ(up["properties"]["dryRun"], ipc::Json::parse(R"({"type":["boolean","null"]})"));

  // The four service records share one body and differ only in their titles.
  ipc::Json start = ipc::schema_document<ipc::ComposeStartParams>();
  ipc::Json pull = ipc::schema_document<ipc::ComposePullParams>();
  EXPECT_EQ(pull["title"], "ComposePullParams");
  // Removing the titles leaves the rest of the two documents to compare equal.
  start.erase("title");
  pull.erase("title");
  EXPECT_EQ(start, pull);

  // line and stream are required and service is not. The stream enum is held once under
  // definitions and referenced by $ref.
  const ipc::Json progress = ipc::schema_document<ipc::ComposePullProgress>();
  EXPECT_EQ(progress["required"], ipc::Json::parse(R"(["line","stream"])"));
  EXPECT_EQ(progress["properties"]["stream"], ipc::Json::parse(R"({"$ref":"#/definitions/ComposePullStream"})"));
  EXPECT_EQ(progress["definitions"]["ComposePullStream"],
            ipc::Json::parse(R"({"type":"string","enum":["stdout","stderr"]})"));
}

TEST(ComposeRecords, EverySchemaIsSelfContained) {
  // The shared options record and the stream enum are checked on their own, as well as inside the
  // records that use them.
  kestrelyn::test::expect_sound_schemas<
      ipc::ComposeGlobalOptions, ipc::ComposeUpParams, ipc::ComposeStartParams, ipc::ComposeStopParams,
      ipc::ComposeRestartParams, ipc::ComposePullParams, ipc::ComposeRemoveParams,
      ipc::DeployComposeStackParams, ipc::ListComposeProjectsParams, ipc::ComposePullProgress,
      ipc::ComposePullStream>();
}

}  // namespace
