/*
 * Checks the reader and mappers for the tool's image list, and the rule for when a reference looks
 * like a digest. It also covers how digests and short ids resolve to image names, and two prune
 * helpers. Reading errors are compared in full, position text included. Most cases use a recorded
 * list of three images kept with the fake tool. recorded_images reads that list for tests that
 * need typed images rather than JSON summaries.
 */
#include "core/apple_container/image_output.hpp"

#include <gtest/gtest.h>

#include "tests/support/fake_container.hpp"

namespace kestrelyn::apple_container::image {
namespace {

using ipc::Json;

// EXPECT rather than ASSERT because fatal gtest assertions need a void function; a failed read
// returns an empty vector so the callers' size checks fail.
std::vector<AcImage> recorded_images() {
  auto images = read_images(test::FakeContainerTool::recorded("image_list.json"));
  EXPECT_TRUE(images.has_value()) << (images ? "" : describe(images.error()));
  return images ? *images : std::vector<AcImage>{};
}

TEST(AppleImageOutput, ReaderRules) {
  struct Case {
    std::string output;
    std::string error;  // empty: reads
  };
  // Only configuration is required: variants may be absent, and a null platform, creationDate or
  // annotations is accepted, but a null name or null variants is not. An element written as an
  // array fills configuration from its one entry, while an empty array is refused. size must be an
  // integer, and the top level must be an array with nothing after it.
  const Case cases[] = {
      {" [] \n", ""},
      {R"([{"configuration":{}}])", ""},
      {R"([{"configuration":{},"variants":[{"platform":null}]}])", ""},
      {R"([{"configuration":{"creationDate":null,"descriptor":{"annotations":null}}}])", ""},
      {R"([[{}]])", ""},
      {R"([[]])", "invalid length 0, expected struct AcImage with 2 elements at line 1 column 3"},
      {R"([{"variants":[]}])", "missing field `configuration` at line 1 column 16"},
      {R"([{"configuration":{"name":"a","name":"b"}}])", "duplicate field `name` at line 1 column 36"},
      {R"([{"configuration":{"name":null}}])", "invalid type: null, expected a string at line 1 column 30"},
      {R"([{"configuration":{},"variants":null}])", "invalid type: null, expected a sequence at line 1 column 36"},
      {R"([{"configuration":{"descriptor":{"size":1.5}}}])", "invalid type: floating point `1.5`, expected i64 at line 1 column 43"},
      {R"([{"configuration":5}])", "invalid type: integer `5`, expected struct AcImageConfiguration at line 1 column 19"},
      {R"({"configuration":{}})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([] trailing)", "trailing characters at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto read = read_images(c.output);
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value()) << c.output << ": " << (read ? "" : describe(read.error()));
    } else {
      ASSERT_FALSE(read.has_value()) << c.output;
      EXPECT_EQ(describe(read.error()), "failed to parse container output: " + c.error) << c.output;
    }
  }
}

TEST(AppleImageOutput, SummariesOfTheRecordedList) {
  auto list = parse_list(test::FakeContainerTool::recorded("image_list.json"));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  // Size and VirtualSize carry the same number, RepoDigests joins the name and the digest with an
  // at sign, Containers is -1 and SharedSize 0.
  const Json alpine = Json::parse(R"({
    "Containers": -1, "Created": 1718898252,
    "Id": "sha256:b89d9c93e9ed3597455c90a0b88a8bbb5cb7188438f70953fede212a0c4394e0",
    "Labels": {"org.opencontainers.image.ref.name": "3.20"}, "ParentId": "",
    "RepoDigests": ["docker.io/library/alpine:3.20@sha256:b89d9c93e9ed3597455c90a0b88a8bbb5cb7188438f70953fede212a0c4394e0"],
    "RepoTags": ["docker.io/library/alpine:3.20"], "SharedSize": 0, "Size": 3624373, "VirtualSize": 3624373})");
  EXPECT_EQ((*list)[0], alpine);
  // The name is used as it is, unnamed or not; no variants, no size, no date.
  EXPECT_EQ((*list)[1]["RepoTags"], Json::array({"<none>:<none>"}));
  EXPECT_EQ((*list)[1]["Size"], 0);
  EXPECT_EQ((*list)[1]["Created"], 0);
  EXPECT_EQ((*list)[1]["Labels"], Json::object());
  // A date that does not read gives 0.
  EXPECT_EQ((*list)[2]["Created"], 0);
  EXPECT_EQ((*list)[2]["Size"], 1024);
}

TEST(AppleImageOutput, InspectChoosesThePlatformThatSaysSomething) {
  const auto images = recorded_images();
  ASSERT_EQ(images.size(), 3u);
  // The platform fields come from the chosen variant. This inspect has no Created key even though
  // the summary of the same image carries a timestamp.
  const Json alpine = map_inspect(images[0]);
  EXPECT_EQ(alpine["Architecture"], "arm64");
  EXPECT_EQ(alpine["Os"], "linux");
  EXPECT_EQ(alpine["Variant"], "v8");
  EXPECT_EQ(alpine["Size"], 3624373);
  EXPECT_EQ(alpine["VirtualSize"], 3624373);
  EXPECT_FALSE(alpine.contains("Created"));
  // No variants: no platform at all.
  const Json unnamed = map_inspect(images[1]);
  EXPECT_FALSE(unnamed.contains("Architecture"));
  EXPECT_FALSE(unnamed.contains("Os"));
  // Variants without a platform: none is chosen either.
  EXPECT_FALSE(map_inspect(images[2]).contains("Os"));

  // When every variant says unknown, one is still used, and a platform without a variant gives no
  // Variant key.
  auto unknown = read_images(R"([{"configuration":{"name":""},"variants":[
      {"platform":{"os":"unknown","architecture":"unknown"}},{"platform":{"os":"unknown","architecture":"unknown"}}]}])");
  ASSERT_TRUE(unknown.has_value());
  const Json only_unknown = map_inspect(unknown->front());
  EXPECT_EQ(only_unknown["Os"], "unknown");
  EXPECT_EQ(only_unknown["Architecture"], "unknown");
  EXPECT_FALSE(only_unknown.contains("Variant"));
  // An empty name still gives one tag and one digest entry.
  EXPECT_EQ(only_unknown["RepoTags"], Json::array({""}));
  EXPECT_EQ(only_unknown["RepoDigests"], Json::array({"@"}));
}

TEST(AppleImageReference, WhatLooksLikeADigest) {
  // A prefixed digest needs lowercase sha256 and at least one hex digit of either case after the
  // colon. A bare hex string counts at 12 or 64 characters, not 11 or 13.
  const std::pair<const char*, bool> cases[] = {
      {"sha256:", false},
      {"sha256:0", true},
      {"sha256:ABCdef09", true},
      {"sha256:xyz", false},
      {"SHA256:0123", false},
      {"0123456789ab", true},
      {"0123456789AB", true},
      {"0123456789a", false},
      {"0123456789abc", false},
      {"b89d9c93e9ed3597455c90a0b88a8bbb5cb7188438f70953fede212a0c4394e0", true},
      {"alpine:3.20", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(looks_like_digest(text), expected) << text;
}

TEST(AppleImageReference, DigestsAndShortIdsBecomeNames) {
  const auto images = recorded_images();
  // References that are not digests pass through untouched. A short id or prefixed digest is
  // matched against the start of each image id and replaced by that image's name. The uppercase
  // short id, the bare prefix, and ids matching no image come back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"alpine", "alpine"},
      {"b89d9c93e9ed", "docker.io/library/alpine:3.20"},
      {"sha256:b89d9c93e9ed", "docker.io/library/alpine:3.20"},
      {"sha256:b89d9c93e9ed3597455c90a0b88a8bbb5cb7188438f70953fede212a0c4394e0", "docker.io/library/alpine:3.20"},
      // Two images start with these digits; the unnamed one is passed over.
      {"0123456789ab", "registry.local/web:1.4"},
      {"B89D9C93E9ED", "B89D9C93E9ED"},
      {"sha256:", "sha256:"},
      {"sha256:0123456789ab0000", "sha256:0123456789ab0000"},
      {"ffffffffffff", "ffffffffffff"},
  };
  for (const auto& [reference, expected] : cases) EXPECT_EQ(resolve_named_target(images, reference), expected) << reference;
  // With no images nothing can match, so the reference is returned as given.
  EXPECT_EQ(resolve_named_target({}, "b89d9c93e9ed"), "b89d9c93e9ed");
}

TEST(AppleImagePrune, OnlyDanglingFalseAsksForAll) {
  using Filters = std::map<std::string, std::vector<std::string>>;
  // Only a dangling filter holding the exact word false asks for all images. False, 0, true alone,
  // an empty list, another filter name and no filters do not.
  const std::pair<std::optional<Filters>, bool> cases[] = {
      {std::nullopt, false},
      {Filters{}, false},
      {Filters{{"dangling", {}}}, false},
      {Filters{{"dangling", {"true"}}}, false},
      {Filters{{"dangling", {"False", "0"}}}, false},
      {Filters{{"until", {"false"}}}, false},
      {Filters{{"dangling", {"true", "false"}}}, true},
  };
  for (const auto& [filters, expected] : cases) {
    ipc::PruneImagesParams params{ipc::PruneImagesOptions{filters}};
    EXPECT_EQ(prune_all_requested(params), expected);
  }
  EXPECT_FALSE(prune_all_requested(ipc::PruneImagesParams{}));
}

TEST(AppleImagePrune, TheDifferenceOfTwoMeasures) {
  // The result keeps names in the first list that are not in the second, in order and with
  // repeats. Space is 5000 - 3000 = 2000.
  auto pruned = diff_prune({"a", "b", "c", "b"}, {"c"}, 5000, 3000);
  EXPECT_EQ(pruned.images_deleted, (std::vector<std::string>{"a", "b", "b"}));
  EXPECT_EQ(pruned.space_reclaimed, 2000);
  // A second measure larger than the first gives 0 rather than a negative amount.
  EXPECT_EQ(diff_prune({"a"}, {"a"}, 100, 400).space_reclaimed, 0);
}

}  // namespace
}  // namespace kestrelyn::apple_container::image
