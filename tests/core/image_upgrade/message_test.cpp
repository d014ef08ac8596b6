// The batched notice of one host: its title and one line per image.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/image_upgrade/message.hpp"

namespace {

using namespace kestrelyn::image_upgrade;

// Every body ends with this footer; its leading newline, after the newline that ends each line,
// leaves a blank line before the link.
const std::string kFooter = "\nOpen Kestrelyn: kestrelyn://";

// Builds briefs with ids "id1".."idN" and names "c1".."cN"; a count of 0 gives an empty list.
std::vector<ContainerBrief> named(int count) {
  std::vector<ContainerBrief> containers;
  for (int i = 1; i <= count; ++i) containers.push_back({"id" + std::to_string(i), "c" + std::to_string(i), {}});
  return containers;
}

TEST(UpgradeNotice, OneUpgradeIsSingular) {
  // The digest is shortened to six characters after its prefix, so "sha256:3f2a1b9c" shows as
  // "3f2a1b", and a single upgrade gives a singular title.
  auto [title, body] = render_batched_message("nas", {{"w", "h", "nginx:latest", "sha256:3f2a1b9c", {{"i", "web", {}}}}});
  EXPECT_EQ(title, "1 image update available on nas");
  EXPECT_EQ(body, "- nginx:latest -> 3f2a1b (1 container: web)\n" + kFooter);
  EXPECT_EQ(kFooter.size(), 29u);
}

TEST(UpgradeNotice, LinesFollowTheUpgradesInOrder) {
  // Lines follow the batch order, and the host name is used as given; zero containers still
  // renders "0 containers: " with an empty list.
  auto [title, body] = render_batched_message(
      "Localhost", {{"w1", "h", "a:1", "sha256:111111ff", named(2)}, {"w2", "h", "b:2", "sha256:222222ff", named(0)}});
  EXPECT_EQ(title, "2 image updates available on Localhost");
  EXPECT_EQ(body, "- a:1 -> 111111 (2 containers: c1, c2)\n- b:2 -> 222222 (0 containers: )\n" + kFooter);
}

TEST(UpgradeNotice, ShortDigestsAndLongContainerLists) {
  struct Case {
    std::string digest;
    int containers;
    std::string line;
  };
  // The cut takes at most six characters after stripping the prefix, stripping a repeated prefix
  // too. No prefix keeps the start of the whole text; an empty or short remainder stays as it is.
  // Seven two-byte UTF-8 characters give six whole ones, so the cut counts characters, not bytes.
  // At most five names are listed, then "+N more" with N = count - 5, so 12 gives "+7 more".
  const Case cases[] = {
      {"abcdef1234", 1, "- r -> abcdef (1 container: c1)\n"},
      {"sha256:sha256:abcdef12", 1, "- r -> abcdef (1 container: c1)\n"},
      {"sha256:", 1, "- r ->  (1 container: c1)\n"},
      {"sha256:ab", 1, "- r -> ab (1 container: c1)\n"},
      {"sha256:\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 1,
       "- r -> \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 (1 container: c1)\n"},
      {"sha256:aaaaaa", 5, "- r -> aaaaaa (5 containers: c1, c2, c3, c4, c5)\n"},
      {"sha256:aaaaaa", 6, "- r -> aaaaaa (6 containers: c1, c2, c3, c4, c5, +1 more)\n"},
      {"sha256:aaaaaa", 12, "- r -> aaaaaa (12 containers: c1, c2, c3, c4, c5, +7 more)\n"},
  };
  for (const auto& c : cases) {
    auto [title, body] = render_batched_message("h", {{"w", "h", "r", c.digest, named(c.containers)}});
    EXPECT_EQ(body, c.line + kFooter) << c.digest << " " << c.containers;
  }
}

TEST(UpgradeNotice, EmptyBatchIsOnlyTheFooter) {
  // An empty batch still uses the plural title, and its body holds no line, only the footer.
  auto [title, body] = render_batched_message("nas", {});
  EXPECT_EQ(title, "0 image updates available on nas");
  EXPECT_EQ(body, kFooter);
}

}  // namespace
