/*
 * Checks the image records: parameter records read through read_body, the build parameters with
 * their one defaulted field, progress frames written as compact text and as trees, and the schemas
 * of all of these. ImageCase tables pair a reader with a body and the exact text expected back,
 * either the written record or "error: " plus the message. minimal_build_body and build_array
 * provide the BuildImageParams inputs: the first is a keyed object that build_body_with extends by
 * one key, and the second is a positional array cut to a chosen length. Together the tests fix
 * missing-key errors in field order, null meaning absent only for optional fields, the length
 * rules of the array form, and the required lists in each schema.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/image/build_image_params.hpp"
#include "ipc-types/image/build_image_progress.hpp"
#include "ipc-types/image/export_image_params.hpp"
#include "ipc-types/image/image_history_params.hpp"
#include "ipc-types/image/import_image_params.hpp"
#include "ipc-types/image/inspect_image_params.hpp"
#include "ipc-types/image/list_images_params.hpp"
#include "ipc-types/image/prune_images_params.hpp"
#include "ipc-types/image/pull_image_params.hpp"
#include "ipc-types/image/pull_image_progress.hpp"
#include "ipc-types/image/push_image_params.hpp"
#include "ipc-types/image/push_image_progress.hpp"
#include "ipc-types/image/remove_image_params.hpp"
#include "ipc-types/image/search_images_params.hpp"
#include "ipc-types/image/tag_image_params.hpp"
#include "tests/support/record_cases.hpp"
#include "tests/support/record_checks.hpp"

namespace ipc = kestrelyn::ipc;
using kestrelyn::test::read_body;

namespace {

// Same row shape as the hub tests: rule labels a failure, read parses body, and expected is the
// exact output or error text.
struct ImageCase {
  std::string_view rule;
  std::string (*read)(std::string_view);
  std::string_view body;
  std::string_view expected;
};

// Every required build key, with empty strings and false flags, in the order of the array form.
constexpr std::string_view minimal_build_body =
    R"({"dockerfilePath":"/src/app/Dockerfile","dockerfile":"Dockerfile","t":"","remote":"",)"
    R"("q":false,"nocache":false,"cachefrom":[],"pull":false,"rm":false,"forcerm":false,)"
    R"("cpusetcpus":"","buildargs":{},"squash":false,"labels":{},"networkmode":"","platform":"",)"
    R"("target":""})";

// This is minimal_build_body read and written back: the eight optional keys come out as null and
// version, left out of the body, as its default empty string, giving 26 keys in field order rather
// than sorted.
constexpr std::string_view minimal_build_written =
    R"({"dockerfilePath":"/src/app/Dockerfile","contextPath":null,"dockerfile":"Dockerfile","t":"",)"
    R"("extrahosts":null,"remote":"","q":false,"nocache":false,"cachefrom":[],"pull":false,"rm":false,)"
    R"("forcerm":false,"memory":null,"memswap":null,"cpushares":null,"cpusetcpus":"","cpuperiod":null,)"
    R"("cpuquota":null,"buildargs":{},"shmsize":null,"squash":false,"labels":{},"networkmode":"",)"
    R"("platform":"","target":"","version":""})";

// Adds one key to the minimal body, e.g. build_body_with(R"("memory":-1)") ends in
// "target":"","memory":-1}; extra must be a bare key and value, since the comma is added here.
std::string build_body_with(std::string_view extra) {
  std::string body(minimal_build_body);
  // Removes the closing brace that minimal_build_body ends with, so another key can follow.
  body.pop_back();
  return body + "," + std::string(extra) + "}";
}

// Joins the first elements values, given in BuildImageParams field order, into a JSON array, e.g.
// build_array(2) gives ["/src/Dockerfile",null]; 26 values fill every field, the 27th ("7") is one
// too many, and elements must be at most 27.
std::string build_array(int elements) {
  constexpr std::string_view values[] = {
      R"("/src/Dockerfile")", "null", R"("Dockerfile")", R"("app")", "null", R"("")", "true",
      "false", R"(["base"])", "false", "true", "false", "1024", "-1", "null", R"("0-1")", "null",
      "null", R"({"V":"1"})", "null", "false", "{}", R"("")", R"("")", R"("")", R"("2")", "7"};
  std::string array = "[";
  // The first value is written without a comma, and each later value is preceded by one.
  for (int i = 0; i < elements; ++i) array += (i ? "," : "") + std::string(values[i]);
  return array + "]";
}

// Missing keys are reported in field order, and null is taken as absent only for fields that are
// optional.
TEST(ImageRecords, ReadParametersByTheirDeclarations) {
  // The rows cover these cases: image is reported missing before taskId; an empty nested options
  // record still writes its own null tag; a nested record reports its own missing key,
  // serveraddress; force is read only inside options and skipped at the top level;
  // ListImagesParams has no fields, so any object reads as {} and only [] reads as an array; and
  // savepath does not fill savePath.
  const ImageCase cases[] = {
      {"required and absent optionals", &read_body<ipc::PullImageParams>,
       R"({"image":"nginx","taskId":"t1"})",
       R"({"image":"nginx","options":null,"credentials":null,"taskId":"t1"})"},
      {"first missing key in declaration order", &read_body<ipc::PullImageParams>,
       R"({"taskId":"t1"})", "error: missing field `image`"},
      {"missing key after the optionals", &read_body<ipc::PullImageParams>,
       R"({"image":"nginx"})", "error: missing field `taskId`"},
      {"null nested record is absent", &read_body<ipc::PullImageParams>,
       R"({"image":"nginx","options":null,"credentials":null,"taskId":"t"})",
       R"({"image":"nginx","options":null,"credentials":null,"taskId":"t"})"},
      {"empty nested record", &read_body<ipc::PullImageParams>,
       R"({"image":"nginx","options":{},"taskId":"t"})",
       R"({"image":"nginx","options":{"tag":null},"credentials":null,"taskId":"t"})"},
      {"nested record reports its own missing key", &read_body<ipc::PullImageParams>,
       R"({"image":"nginx","taskId":"t","credentials":{"username":"u","credential":"cA=="}})",
       "error: missing field `serveraddress`"},
      {"lower-case engine key", &read_body<ipc::PushImageParams>,
       R"({"image":"app","credentials":{"username":"u","credential":"cA==","serveraddress":"reg:5000"}})",
       R"({"image":"app","tag":null,"credentials":{"username":"u","credential":"cA==","serveraddress":"reg:5000"}})"},
      {"null optional string", &read_body<ipc::TagImageParams>,
       R"({"image":"a","repo":"b","tag":null})", R"({"image":"a","repo":"b","tag":null})"},
      {"missing required between given keys", &read_body<ipc::TagImageParams>,
       R"({"image":"a","tag":"x"})", "error: missing field `repo`"},
      {"options only inside options", &read_body<ipc::RemoveImageParams>,
       R"({"image":"a","force":true})", R"({"image":"a","options":null})"},
      {"nested options", &read_body<ipc::RemoveImageParams>,
       R"({"image":"a","options":{"force":true}})",
       R"({"image":"a","options":{"force":true,"noprune":null}})"},
      {"boolean refuses a string", &read_body<ipc::ImportImageParams>,
       R"({"source":"/tmp/a.tar","quiet":"yes"})",
       R"(error: invalid type: string "yes", expected a boolean)"},
      {"null optional boolean", &read_body<ipc::ImportImageParams>,
       R"({"source":"/tmp/a.tar","quiet":null})", R"({"source":"/tmp/a.tar","quiet":null})"},
      {"filters map of lists", &read_body<ipc::PruneImagesParams>,
       R"({"options":{"filters":{"dangling":["true"]}}})",
       R"({"options":{"filters":{"dangling":["true"]}}})"},
      {"filter value must be a list", &read_body<ipc::PruneImagesParams>,
       R"({"options":{"filters":{"dangling":"true"}}})",
       R"(error: invalid type: string "true", expected a sequence)"},
      {"empty field list skips every key", &read_body<ipc::ListImagesParams>,
       R"({"all":true})", "{}"},
      {"empty field list reads the empty array", &read_body<ipc::ListImagesParams>, "[]", "{}"},
      {"empty field list refuses elements", &read_body<ipc::ListImagesParams>, "[1]",
       "error: invalid length 1, expected fewer elements in array"},
      {"array form with nulls for optionals", &read_body<ipc::PullImageParams>,
       R"(["nginx",null,null,"t1"])",
       R"({"image":"nginx","options":null,"credentials":null,"taskId":"t1"})"},
      {"short array", &read_body<ipc::PullImageParams>, R"(["nginx"])",
       "error: invalid length 1, expected struct PullImageParams with 4 elements"},
      {"one-field array text is singular", &read_body<ipc::InspectImageParams>, "[]",
       "error: invalid length 0, expected struct InspectImageParams with 1 element"},
      {"long array", &read_body<ipc::ExportImageParams>, R"(["a","/tmp/a.tar","x"])",
       "error: invalid length 3, expected fewer elements in array"},
      {"bare string body", &read_body<ipc::TagImageParams>, R"("nginx")",
       R"(error: invalid type: string "nginx", expected struct TagImageParams)"},
      {"own name in the type text", &read_body<ipc::ImageHistoryParams>, "null",
       "error: invalid type: null, expected struct ImageHistoryParams"},
      {"required string refuses null", &read_body<ipc::SearchImagesParams>, R"({"term":null})",
       "error: invalid type: null, expected a string"},
      {"keys compared byte for byte", &read_body<ipc::ExportImageParams>,
       R"({"image":"a","savepath":"/tmp/a.tar"})", "error: missing field `savePath`"},
  };
  // Every row holds a different record type, so read carries the type rather than the loop.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.body), c.expected) << c.rule;
}

// version is the one field with a default: when it is left out it reads as the empty string, but
// an explicit null is refused.
TEST(ImageRecords, ReadBuildParametersWithTheirOneDefault) {
  using ipc::BuildImageParams;
  const struct {
    std::string_view rule;
    std::string body;
    std::string expected;
  } cases[] = {
      {"required keys only, version takes its default", std::string(minimal_build_body),
       std::string(minimal_build_written)},
      {"first missing required key", R"({"dockerfilePath":"/src/Dockerfile"})",
       "error: missing field `dockerfile`"},
      {"last required key", [] {
         // The removed text ,"target":"" is exactly 12 characters, so target, the last required
         // key, becomes the only one missing.
         std::string body(minimal_build_body);
         return body.replace(body.find(R"(,"target":"")"), 12, "");
       }(),
       "error: missing field `target`"},
      {"number given as text", build_body_with(R"("memory":"1024")"),
       R"(error: invalid type: string "1024", expected u64)"},
      {"number with a fraction", build_body_with(R"("memory":1.5)"),
       "error: invalid type: floating point `1.5`, expected u64"},
      {"negative unsigned", build_body_with(R"("memory":-1)"),
       "error: invalid value: integer `-1`, expected u64"},
      {"signed size accepts negatives", build_body_with(R"("memswap":-1)"),
       [] {
         // The replaced text "memswap":null is exactly 14 characters; memswap is a signed size, so
         // -1 reads where memory refuses it.
         std::string text(minimal_build_written);
         return text.replace(text.find(R"("memswap":null)"), 14, R"("memswap":-1)");
       }()},
      {"default does not stand for null", build_body_with(R"("version":null)"),
       "error: invalid type: null, expected a string"},
      {"required boolean refuses null", build_body_with(R"("q":null)"),
       "error: invalid type: null, expected a boolean"},
      {"required boolean refuses text", build_body_with(R"("q":"true")"),
       R"(error: invalid type: string "true", expected a boolean)"},
      {"required list refuses null", build_body_with(R"("cachefrom":null)"),
       "error: invalid type: null, expected a sequence"},
      {"required map refuses null", build_body_with(R"("labels":null)"),
       "error: invalid type: null, expected a map"},
      {"unknown key skipped", build_body_with(R"("tag":"app:1")"), std::string(minimal_build_written)},
      {"array form of all 26 values", build_array(26),
       R"({"dockerfilePath":"/src/Dockerfile","contextPath":null,"dockerfile":"Dockerfile","t":"app",)"
       R"("extrahosts":null,"remote":"","q":true,"nocache":false,"cachefrom":["base"],"pull":false,)"
       R"("rm":true,"forcerm":false,"memory":1024,"memswap":-1,"cpushares":null,"cpusetcpus":"0-1",)"
       R"("cpuperiod":null,"cpuquota":null,"buildargs":{"V":"1"},"shmsize":null,"squash":false,)"
       R"("labels":{},"networkmode":"","platform":"","target":"","version":"2"})"},
      {"array form may leave off the defaulted last value", build_array(25),
       R"({"dockerfilePath":"/src/Dockerfile","contextPath":null,"dockerfile":"Dockerfile","t":"app",)"
       R"("extrahosts":null,"remote":"","q":true,"nocache":false,"cachefrom":["base"],"pull":false,)"
       R"("rm":true,"forcerm":false,"memory":1024,"memswap":-1,"cpushares":null,"cpusetcpus":"0-1",)"
       R"("cpuperiod":null,"cpuquota":null,"buildargs":{"V":"1"},"shmsize":null,"squash":false,)"
       R"("labels":{},"networkmode":"","platform":"","target":"","version":""})"},
      {"array form short of a required value", build_array(24),
       "error: invalid length 24, expected struct BuildImageParams with 26 elements"},
      {"array form too long", build_array(27),
       "error: invalid length 27, expected fewer elements in array"},
  };
  // All rows share one record type, so the reader is named here instead of being stored in each
  // row.
  for (const auto& c : cases) EXPECT_EQ(read_body<BuildImageParams>(c.body), c.expected) << c.rule;
}

// to_compact writes the fields in field order and includes every unset optional field as null.
TEST(ImageRecords, ProgressFramesKeepDeclarationOrderAndWriteEveryKey) {
  ipc::PullImageProgress status_only;
  status_only.status = "Pulling fs layer";
  EXPECT_EQ(ipc::to_compact(status_only),
            R"({"status":"Pulling fs layer","progress":null,"progressDetail":null,"id":null,"error":null})");

  ipc::PullImageProgress with_detail;
  with_detail.id = "a1b2";
  // total is left as nullopt, so it is written as null inside the nested detail.
  with_detail.progress_detail = ipc::PullProgressDetail{.current = 512, .total = std::nullopt};
  EXPECT_EQ(ipc::to_compact(with_detail),
            R"({"status":null,"progress":null,"progressDetail":{"current":512,"total":null},"id":"a1b2","error":null})");
  // The same record as a tree sorts its keys, as a unary answer would show it.
  EXPECT_EQ(ipc::to_tree(with_detail).dump(),
            R"({"error":null,"id":"a1b2","progress":null,"progressDetail":{"current":512,"total":null},"status":null})");

  // progress = {} leaves that optional empty, and it is written as null between the two set
  // fields.
  EXPECT_EQ(ipc::to_compact(ipc::PushImageProgress{.status = "Pushed", .progress = {}, .error = "denied"}),
            R"({"status":"Pushed","progress":null,"error":"denied"})");
  // The newline in stream comes out escaped as \n in the compact text.
  EXPECT_EQ(ipc::to_compact(ipc::BuildImageProgress{.stream = "Step 1/2\n"}),
            R"({"stream":"Step 1/2\n","status":null,"progress":null,"error":null})");
}

TEST(ImageRecords, ProgressReadersTakeSignedSizesOnly) {
  // Progress readers take sizes as i64, so -1 is read while 1.5 is refused, and the progress bar
  // field accepts only text, not a number.
  const ImageCase cases[] = {
      {"empty payload", &read_body<ipc::PullImageProgress>, "{}",
       R"({"status":null,"progress":null,"progressDetail":null,"id":null,"error":null})"},
      {"negative current", &read_body<ipc::PullImageProgress>, R"({"progressDetail":{"current":-1}})",
       R"({"status":null,"progress":null,"progressDetail":{"current":-1,"total":null},"id":null,"error":null})"},
      {"fractional size", &read_body<ipc::PullImageProgress>, R"({"progressDetail":{"current":1.5}})",
       "error: invalid type: floating point `1.5`, expected i64"},
      {"progress bar must be text", &read_body<ipc::PullImageProgress>, R"({"progress":5})",
       "error: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.body), c.expected) << c.rule;
}

TEST(ImageRecords, SchemasShowPresenceAndNestedRecords) {
  const ipc::Json build = ipc::schema_document<ipc::BuildImageParams>();
  EXPECT_EQ(build["title"], "BuildImageParams");
  // Of the 26 properties, the 17 listed below are required; the eight optional fields and the
  // defaulted version are not.
  EXPECT_EQ(build["properties"].size(), 26u);
  EXPECT_EQ(build["required"],
            ipc::Json::parse(R"(["buildargs","cachefrom","cpusetcpus","dockerfile","dockerfilePath",
              "forcerm","labels","networkmode","nocache","platform","pull","q","remote","rm","squash",
              "t","target"])"));
  // Required fields have a plain type, while optional ones add null to it; memory (u64) gets
  // uint64 with minimum 0.0, while memswap (signed) gets int64 with no minimum, and version alone
  // carries a default.
  const struct {
    std::string_view key;
    std::string_view schema;
  } build_properties[] = {
      {"dockerfilePath", R"({"type":"string"})"},
      {"contextPath", R"({"type":["string","null"]})"},
      {"q", R"({"type":"boolean"})"},
      {"cachefrom", R"({"type":"array","items":{"type":"string"}})"},
      {"buildargs", R"({"type":"object","additionalProperties":{"type":"string"}})"},
      {"memory", R"({"type":["integer","null"],"format":"uint64","minimum":0.0})"},
      {"memswap", R"({"type":["integer","null"],"format":"int64"})"},
      {"version", R"({"type":"string","default":""})"},
  };
  for (const auto& p : build_properties)
    EXPECT_EQ(build["properties"][std::string(p.key)], ipc::Json::parse(p.schema)) << p.key;

  const ipc::Json pull = ipc::schema_document<ipc::PullImageParams>();
  EXPECT_EQ(pull["required"], ipc::Json::parse(R"(["image","taskId"])"));
  // An optional nested record is written as anyOf a reference into definitions or null.
  EXPECT_EQ(pull["properties"]["credentials"],
            ipc::Json::parse(R"({"anyOf":[{"$ref":"#/definitions/RegistryCredentialParams"},{"type":"null"}]})"));
  const ipc::Json& credentials = pull["definitions"]["RegistryCredentialParams"];
  // A nested definition carries no title, unlike the top-level document, which has one.
  EXPECT_FALSE(credentials.contains("title"));
  EXPECT_EQ(credentials["required"], ipc::Json::parse(R"(["credential","serveraddress","username"])"));

  const ipc::Json prune = ipc::schema_document<ipc::PruneImagesParams>();
  // Passes whether required is absent or empty, since PruneImagesParams has no required key.
  EXPECT_FALSE(prune.contains("required") && !prune["required"].empty());
  // filters is a nullable map from string to list of strings, matching the read that refused a
  // bare string value.
  EXPECT_EQ(prune["definitions"]["PruneImagesOptions"]["properties"]["filters"],
            ipc::Json::parse(R"({"type":["object","null"],"additionalProperties":{"type":"array","items":{"type":"string"}}})"));

  const ipc::Json progress = ipc::schema_document<ipc::PullImageProgress>();
  // current is a nullable int64, which matches the signed sizes that the progress readers accept.
  EXPECT_EQ(progress["definitions"]["PullProgressDetail"]["properties"]["current"],
            ipc::Json::parse(R"({"type":["integer","null"],"format":"int64"})"));
}

TEST(ImageRecords, EverySchemaIsSelfContained) {
  // The list adds the option, credential and progress records, including the nested ones, to the
  // parameter records.
  kestrelyn::test::expect_sound_schemas<
      ipc::ListImagesParams, ipc::InspectImageParams, ipc::ImageHistoryParams, ipc::RemoveImageParams,
      ipc::RemoveImageOptions, ipc::TagImageParams, ipc::SearchImagesParams, ipc::PruneImagesParams,
      ipc::PruneImagesOptions, ipc::ExportImageParams, ipc::ImportImageParams, ipc::PullImageParams,
      ipc::PullImageOptions, ipc::PushImageParams, ipc::RegistryCredentialParams, ipc::BuildImageParams,
      ipc::PullImageProgress, ipc::PullProgressDetail, ipc::PushImageProgress, ipc::BuildImageProgress>();
}

}  // namespace
