/*
 * Checks the hub records: answers from the upstream service are read from text with from_text and
 * written back as a tree, while parameter records are read through read_body. The first two tests
 * fix which key spellings an answer accepts, that left-out values come out as null, and that one
 * bad value anywhere fails the whole answer with a message that ends in a line and column. The
 * parameter test shows that parameters take only their camelCase keys, and that a type error is
 * reported before a missing key. The last two tests check the published parameter schemas and that
 * every hub record, answers included, builds a sound schema.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/hub/hub_image_detail.hpp"
#include "ipc-types/hub/hub_image_detail_params.hpp"
#include "ipc-types/hub/hub_search_params.hpp"
#include "ipc-types/hub/hub_search_response.hpp"
#include "ipc-types/hub/hub_tags_params.hpp"
#include "ipc-types/hub/hub_tags_response.hpp"
#include "tests/support/record_cases.hpp"
#include "tests/support/record_checks.hpp"

namespace ipc = kestrelyn::ipc;
using kestrelyn::test::read_body;

namespace {

// Upstream answers are read from their text; our answer is the record written as a tree, whose
// keys come out sorted.
template <class T>
std::string read_answer(std::string_view text) {
  // from_text parses raw text, so its error messages gain a position suffix, as the failure table
  // shows.
  auto record = ipc::from_text<T>(text);
  // Turning a failure into "error: " plus the message lets a success and a failure be compared as
  // one string.
  if (!record) return "error: " + record.error();
  // The written keys are camelCase even when the input used snake_case, and they are ordered
  // alphabetically, so count comes before next.
  return ipc::to_tree(*record).dump();
}

// One table row: rule names the row in failure output, read is a reader instantiated for one
// record type, and expected is the exact result text.
struct HubCase {
  std::string_view rule;
  // Set to read_answer for upstream answers or read_body for parameters, both of which return a
  // string.
  std::string (*read)(std::string_view);
  std::string_view input;
  std::string_view expected;
};

TEST(HubRecords, UpstreamAnswersReadEitherSpellingAndAreWrittenSorted) {
  // The snake_case row and the camelCase row must both produce this same text, which shows that
  // the two spellings fill one field.
  constexpr std::string_view written_search =
      R"({"count":1,"next":null,"previous":null,"results":[{"isAutomated":false,"isOfficial":true,)"
      R"("pullCount":20,"repoName":"library/nginx","shortDescription":"web","starCount":10}]})";
  // The rows cover these cases: left-out keys appear as null instead of being dropped; an empty
  // results list stays []; unknown keys such as v2, variant and extra are dropped at nested
  // levels; a missing images list stays null while an empty one stays []; and numbers above 32
  // bits, such as 70000000000 and 4294967296 (2^32), are read whole.
  const HubCase cases[] = {
      {"snake_case upstream keys", &read_answer<ipc::HubSearchResponse>,
       R"({"count":1,"next":null,"previous":null,"results":[{"repo_name":"library/nginx",)"
       R"("short_description":"web","star_count":10,"pull_count":20,"is_official":true,"is_automated":false}]})",
       written_search},
      {"camelCase keys", &read_answer<ipc::HubSearchResponse>,
       R"({"results":[{"repoName":"library/nginx","shortDescription":"web","starCount":10,)"
       R"("pullCount":20,"isOfficial":true,"isAutomated":false}],"count":1})",
       written_search},
      {"absent values written as null", &read_answer<ipc::HubSearchResponse>,
       R"({"results":[{"repo_name":"a"}]})",
       R"({"count":null,"next":null,"previous":null,"results":[{"isAutomated":null,"isOfficial":null,)"
       R"("pullCount":null,"repoName":"a","shortDescription":null,"starCount":null}]})"},
      {"only an empty result list", &read_answer<ipc::HubSearchResponse>, R"({"results":[]})",
       R"({"count":null,"next":null,"previous":null,"results":[]})"},
      {"unknown keys dropped at every level", &read_answer<ipc::HubTagsResponse>,
       R"({"results":[{"name":"1.25","full_size":70000000000,"v2":true,"images":[{"os":"linux",)"
       R"("architecture":"arm64","variant":"v8","size":5}]}],"extra":{"a":[1]}})",
       R"({"count":null,"next":null,"previous":null,"results":[{"digest":null,"fullSize":70000000000,)"
       R"("images":[{"architecture":"arm64","os":"linux","size":5}],"lastUpdated":null,"name":"1.25"}]})"},
      {"absent image list stays null, empty stays empty", &read_answer<ipc::HubTagsResponse>,
       R"({"results":[{"name":"a"},{"name":"b","images":[]}]})",
       R"({"count":null,"next":null,"previous":null,"results":[{"digest":null,"fullSize":null,)"
       R"("images":null,"lastUpdated":null,"name":"a"},{"digest":null,"fullSize":null,"images":[],)"
       R"("lastUpdated":null,"name":"b"}]})"},
      {"repository detail", &read_answer<ipc::HubImageDetail>,
       R"({"name":"nginx","namespace":"library","full_description":"long","star_count":4294967296,)"
       R"("last_updated":"2024-01-02T03:04:05.123Z","is_private":false})",
       R"({"description":null,"fullDescription":"long","isPrivate":false,)"
       R"("lastUpdated":"2024-01-02T03:04:05.123Z","name":"nginx","namespace":"library",)"
       R"("pullCount":null,"starCount":4294967296})"},
  };
  // Each row's rule is attached to its EXPECT_EQ, so the failing case is named in the output.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.rule;
}

// One bad value anywhere, even deep inside results, rejects the whole answer instead of leaving a
// partial record.
TEST(HubRecords, UpstreamAnswersFailWhole) {
  // Only the start of each message is pinned, since the line and column numbers that from_text
  // appends are left unchecked.
  const struct {
    std::string_view rule;
    std::string (*read)(std::string_view);
    std::string_view input;
    // Runs up to "column " so that the row still checks that a position follows.
    std::string_view message_start;
  } cases[] = {
      {"both spellings of one field", &read_answer<ipc::HubSearchResponse>,
       R"({"results":[{"repo_name":"a","repoName":"b"}]})", "error: duplicate field `repoName` at line 1 column "},
      {"camelCase first, then snake_case", &read_answer<ipc::HubTagsResponse>,
       R"({"results":[{"fullSize":1,"full_size":2}]})", "error: duplicate field `fullSize` at line 1 column "},
      {"no result list", &read_answer<ipc::HubSearchResponse>, R"({"count":0})",
       "error: missing field `results` at line 1 column "},
      {"null result list", &read_answer<ipc::HubTagsResponse>, R"({"results":null})",
       "error: invalid type: null, expected a sequence at line 1 column "},
      {"null element", &read_answer<ipc::HubSearchResponse>, R"({"results":[null]})",
       "error: invalid type: null, expected struct HubSearchResult at line 1 column "},
      {"negative count", &read_answer<ipc::HubSearchResponse>, R"({"results":[],"count":-1})",
       "error: invalid value: integer `-1`, expected u64 at line 1 column "},
      {"fractional size", &read_answer<ipc::HubTagsResponse>,
       R"({"results":[{"images":[{"size":2.0}]}]})",
       "error: invalid type: floating point `2.0`, expected u64 at line 1 column "},
      {"size given as text", &read_answer<ipc::HubImageDetail>, R"({"pull_count":"7"})",
       R"(error: invalid type: string "7", expected u64 at line 1 column )"},
      {"short array", &read_answer<ipc::HubTag>, R"(["a","b"])",
       "error: invalid length 2, expected struct HubTag with 5 elements at line 1 column "},
  };
  for (const auto& c : cases) {
    const std::string got = c.read(c.input);
    // The full message is streamed on failure, so the position that was reached can be seen.
    EXPECT_TRUE(got.starts_with(c.message_start)) << c.rule << ": " << got;
  }
}

// Parameters do not take the snake_case spelling that answers accept: page_size is skipped as an
// unknown key, which leaves pageSize null.
TEST(HubRecords, ParametersKnowOnlyTheirOwnKeys) {
  // Missing keys are named in field order, namespace before name, but a type error wins even when
  // a missing key comes earlier, as {"name":5} shows; page 0 passes, 4294967296 exceeds u32, and
  // "Name" is an unknown key.
  const HubCase cases[] = {
      {"snake_case key is unknown in parameters", &read_body<ipc::HubSearchParams>,
       R"({"query":"nginx","page_size":50})", R"({"query":"nginx","page":null,"pageSize":null})"},
      {"null page size", &read_body<ipc::HubSearchParams>, R"({"query":"nginx","pageSize":null})",
       R"({"query":"nginx","page":null,"pageSize":null})"},
      {"page without query", &read_body<ipc::HubSearchParams>, R"({"page":2})",
       "error: missing field `query`"},
      {"negative page", &read_body<ipc::HubSearchParams>, R"({"query":"q","page":-1})",
       "error: invalid value: integer `-1`, expected u32"},
      {"page beyond 32 bits", &read_body<ipc::HubSearchParams>, R"({"query":"q","page":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {"fractional page", &read_body<ipc::HubSearchParams>, R"({"query":"q","page":1.5})",
       "error: invalid type: floating point `1.5`, expected u32"},
      {"page as text", &read_body<ipc::HubSearchParams>, R"({"query":"q","page":"2"})",
       R"(error: invalid type: string "2", expected u32)"},
      {"page 0 passes", &read_body<ipc::HubTagsParams>, R"({"namespace":"library","name":"nginx","page":0})",
       R"({"namespace":"library","name":"nginx","page":0,"pageSize":null})"},
      {"array form", &read_body<ipc::HubSearchParams>, R"(["nginx",2,10])",
       R"({"query":"nginx","page":2,"pageSize":10})"},
      {"short array", &read_body<ipc::HubSearchParams>, R"(["nginx"])",
       "error: invalid length 1, expected struct HubSearchParams with 3 elements"},
      {"type failure before the missing-key check", &read_body<ipc::HubTagsParams>,
       R"({"namespace":"library","name":5})", "error: invalid type: integer `5`, expected a string"},
      {"type failure although a key is missing", &read_body<ipc::HubTagsParams>, R"({"name":5})",
       "error: invalid type: integer `5`, expected a string"},
      {"first missing key", &read_body<ipc::HubTagsParams>, "{}", "error: missing field `namespace`"},
      {"second missing key", &read_body<ipc::HubTagsParams>, R"({"namespace":"library"})",
       "error: missing field `name`"},
      {"key in another case is unknown", &read_body<ipc::HubTagsParams>,
       R"({"Name":"x","namespace":"library"})", "error: missing field `name`"},
      {"detail without name", &read_body<ipc::HubImageDetailParams>, R"({"namespace":"library"})",
       "error: missing field `name`"},
      {"detail array form", &read_body<ipc::HubImageDetailParams>, R"(["library","nginx"])",
       R"({"namespace":"library","name":"nginx"})"},
  };
  // Each row is compared as exact text, so the field order and nulls in the written parameters are
  // pinned as well.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.rule;
}

TEST(HubRecords, ParameterSchemas) {
  const ipc::Json search = ipc::schema_document<ipc::HubSearchParams>();
  EXPECT_EQ(search["title"], "HubSearchParams");
  // Only query is required; page and pageSize are optional.
  EXPECT_EQ(search["required"], ipc::Json::parse(R"(["query"])"));
  // An optional u32 is shown as a nullable integer with format uint32 and minimum 0.0, and with no
  // default key.
  EXPECT_EQ(search["properties"]["pageSize"],
            ipc::Json::parse(R"({"type":["integer","null"],"format":"uint32","minimum":0.0})"));
  EXPECT_EQ(search["properties"]["query"], ipc::Json::parse(R"({"type":"string"})"));

  const ipc::Json tags = ipc::schema_document<ipc::HubTagsParams>();
  EXPECT_EQ(tags["required"], ipc::Json::parse(R"(["name","namespace"])"));
  // HubTagsParams has four properties, namespace, name, page and pageSize, and only the first two
  // are required.
  EXPECT_EQ(tags["properties"].size(), 4u);
}

// Only the parameters are published, but every record builds a sound schema.
TEST(HubRecords, EverySchemaIsSelfContained) {
  // The list adds the answer records and their nested result, tag and image records to the three
  // parameter records.
  kestrelyn::test::expect_sound_schemas<ipc::HubSearchParams, ipc::HubImageDetailParams, ipc::HubTagsParams,
                                        ipc::HubSearchResponse, ipc::HubSearchResult, ipc::HubImageDetail,
                                        ipc::HubTagsResponse, ipc::HubTag, ipc::HubTagImage>();
}

}  // namespace
