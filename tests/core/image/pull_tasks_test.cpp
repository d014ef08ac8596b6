/*
 * Checks PullTaskRegistry, which keeps one live pull per id. insert returns a handle holding the
 * id and a serial, and cancels any earlier pull under the same id. cancel and remove act only when
 * the handle's id and serial match the current entry; cancel also drops the entry, while remove
 * leaves the token untouched.
 */
#include <gtest/gtest.h>

#include "core/image/pull_tasks.hpp"

namespace kestrelyn::image::progress {
namespace {

TEST(PullTaskRegistry, ANewerPullReplacesAndCancelsTheOlderOne) {
  PullTaskRegistry registry;
  async::CancellationToken first;
  async::CancellationToken second;
  auto old_pull = registry.insert("t1", first);
  EXPECT_FALSE(first.is_cancelled());
  auto new_pull = registry.insert("t1", second);
  EXPECT_TRUE(first.is_cancelled());
  EXPECT_FALSE(second.is_cancelled());
  EXPECT_NE(old_pull, new_pull);

  // The older pull's stream ending (or its client leaving) must not touch the newer pull.
  registry.cancel(old_pull);
  registry.remove(old_pull);
  EXPECT_FALSE(second.is_cancelled());
  EXPECT_TRUE(registry.contains("t1"));

  // Cancelling the current pull both fires its token and removes the id.
  registry.cancel(new_pull);
  EXPECT_TRUE(second.is_cancelled());
  EXPECT_FALSE(registry.contains("t1"));
}

TEST(PullTaskRegistry, RemovingNeverCancelsAndUnknownIdsChangeNothing) {
  PullTaskRegistry registry;
  async::CancellationToken token;
  auto pull = registry.insert("t1", token);
  // An unknown id and a serial never issued both match nothing.
  registry.cancel({"other", pull.serial});
  registry.remove({"t1", pull.serial + 100});
  EXPECT_TRUE(registry.contains("t1"));
  registry.remove(pull);
  EXPECT_FALSE(token.is_cancelled());
  EXPECT_FALSE(registry.contains("t1"));
  // After removal the handle matches no entry, so cancel no longer reaches the token.
  registry.cancel(pull);
  EXPECT_FALSE(token.is_cancelled());
}

TEST(PullTaskRegistry, IdsAreIndependent) {
  PullTaskRegistry registry;
  async::CancellationToken a;
  async::CancellationToken b;
  auto first = registry.insert("a", a);
  registry.insert("b", b);
  registry.cancel(first);
  EXPECT_TRUE(a.is_cancelled());
  EXPECT_FALSE(b.is_cancelled());
  EXPECT_TRUE(registry.contains("b"));
}

}  // namespace
}  // namespace kestrelyn::image::progress
