// The decision rules of one check: which digest counts as current, which containers the
// Watchtower updater keeps to itself, and what the engine's listing gives.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/image_upgrade/decision.hpp"

namespace {

using namespace kestrelyn::image_upgrade;

// Builds a brief whose name is the id plus "-name", for example brief("a", d) gives {"a",
// "a-name", d}.
ContainerBrief brief(std::string id, std::optional<std::string> digest) { return {id, id + "-name", digest}; }

TEST(UpgradeDecision, ComparesLocalRepositoryDigestsByTheirEnd) {
  struct Case {
    std::vector<ContainerBrief> containers;
    std::optional<std::string> remote;
    Status expected;
  };
  // Containers without a digest are ignored. If none has one, or the list is empty, or the remote
  // digest is absent, the status is Unknown. One mismatching container among matching ones makes
  // the status UpgradeAvailable. A local digest that only starts with the remote one ("aab"
  // against "aa") does not count as equal.
  const Case cases[] = {
      {{brief("a", "app@sha256:aa"), brief("b", "app@sha256:aa")}, "sha256:aa", Status::UpToDate},
      {{brief("a", "app@sha256:aa"), brief("b", "app@sha256:bb")}, "sha256:aa", Status::UpgradeAvailable},
      {{brief("a", std::nullopt), brief("b", "app@sha256:aa")}, "sha256:aa", Status::UpToDate},
      {{brief("a", std::nullopt)}, "sha256:aa", Status::Unknown},
      {{}, "sha256:aa", Status::Unknown},
      {{brief("a", "app@sha256:aa")}, std::nullopt, Status::Unknown},
      {{brief("a", "app@sha256:aab")}, "sha256:aa", Status::UpgradeAvailable},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_status(c.containers, c.remote), c.expected);
}

TEST(UpgradeDecision, SetsAsideOnlyContainersWatchtowerIsToldToManage) {
  // Only the exact value "true" for the enable label sets a container aside: "TRUE", "false" and
  // other labels stay kept. Both lists keep input order, and labels are dropped from the resulting
  // briefs.
  std::vector<ContainerInfo> containers{
      {"1", "on", "r@sha256:1", {{std::string(kWatchtowerEnableLabel), "true"}}},
      {"2", "off", std::nullopt, {{std::string(kWatchtowerEnableLabel), "false"}}},
      {"3", "upper", std::nullopt, {{std::string(kWatchtowerEnableLabel), "TRUE"}}},
      {"4", "none", "r@sha256:4", {{"other", "true"}}},
      {"5", "on-again", std::nullopt, {{std::string(kWatchtowerEnableLabel), "true"}}},
  };
  auto [kept, excluded] = filter_watchtower_excluded(containers);
  EXPECT_EQ(kept, (std::vector<ContainerBrief>{{"2", "off", std::nullopt},
                                               {"3", "upper", std::nullopt},
                                               {"4", "none", "r@sha256:4"}}));
  EXPECT_EQ(excluded, (std::vector<ContainerBrief>{{"1", "on", "r@sha256:1"}, {"5", "on-again", std::nullopt}}));
}

TEST(UpgradeDecision, ReadsTheEngineContainerListing) {
  // The name comes from the first Names entry with its leading slash removed, so "/web" gives
  // "web"; "/alias" and the Image field play no part.
  auto raw = container_raw_from_summary(nlohmann::json::parse(
      R"({"Id":"c1","ImageID":"sha256:i","Names":["/web","/alias"],"Labels":{"k":"v"},"Image":"app:1"})"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, (ContainerRaw{"c1", "web", "sha256:i", {{"k", "v"}}}));

  // Missing or empty Names fall back to the Id as the name, and null Labels give an empty label
  // map.
  auto unnamed = container_raw_from_summary(nlohmann::json::parse(R"({"Id":"c2","ImageID":"sha256:i","Labels":null})"));
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->name, "c2");
  EXPECT_TRUE(unnamed->labels.empty());
  auto empty_names = container_raw_from_summary(nlohmann::json::parse(R"({"Id":"c3","ImageID":"i","Names":[]})"));
  ASSERT_TRUE(empty_names);
  EXPECT_EQ(empty_names->name, "c3");

  // A summary without an Id or without an ImageID gives no value.
  EXPECT_FALSE(container_raw_from_summary(nlohmann::json::parse(R"({"ImageID":"i"})")));
  EXPECT_FALSE(container_raw_from_summary(nlohmann::json::parse(R"({"Id":"c"})")));
}

TEST(UpgradeDecision, TakesTheFirstRepositoryDigest) {
  // Only the first array entry is taken; an empty array or a null JSON value gives nothing.
  EXPECT_EQ(first_repo_digest(nlohmann::json::parse(R"(["a@sha256:1","b@sha256:2"])")), "a@sha256:1");
  EXPECT_FALSE(first_repo_digest(nlohmann::json::parse("[]")));
  EXPECT_FALSE(first_repo_digest(nlohmann::json()));
}

TEST(UpgradeDecision, StaleContainersAreThoseKnownToRunAnotherDigest) {
  CheckResult check;
  // "a" runs the given digest and "c" has none, so only "b" and "d" are stale, in their original
  // order.
  check.affected_containers = {brief("a", "app@sha256:new"), brief("b", "app@sha256:old"), brief("c", std::nullopt),
                               brief("d", "app@sha256:older")};
  EXPECT_EQ(stale_containers(check, "sha256:new"),
            (std::vector<ContainerBrief>{brief("b", "app@sha256:old"), brief("d", "app@sha256:older")}));
}

TEST(UpgradeDecision, StatusWordsParseExactly) {
  // All six statuses must round-trip through their word form.
  for (auto status : {Status::Unknown, Status::UpToDate, Status::UpgradeAvailable, Status::WatchtowerManaged,
                      Status::Orphaned, Status::Error}) {
    EXPECT_EQ(parse_status(status_word(status)), status);
  }
  // Parsing is exact and case-sensitive, and the error echoes the rejected text after a fixed
  // prefix.
  auto refused = parse_status("Up_To_Date");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid image upgrade status: Up_To_Date");
}

}  // namespace
