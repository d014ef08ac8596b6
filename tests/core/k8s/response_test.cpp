/*
 * Checks the size cap and small formatting rules of Kubernetes list answers. bounded_list keeps
 * the longest leading run of items whose compact JSON, counted with truncated false, fits
 * kResponseLimitBytes, and ensure_json_response_under_cap rejects a single answer over it.
 * format_age turns a creation timestamp into a coarse age, list_scope trims a namespace filter,
 * and list_answer folds a 403 into an empty forbidden list. The error text in the single-answer
 * case pins the limit at 4194304 bytes.
 */
#include "core/k8s/response.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"

namespace k8s = kestrelyn::k8s;
namespace ipc = kestrelyn::ipc;

namespace {

// A string item whose compact JSON is exactly `bytes` long (two quotes around the letters).
std::string item_of(std::size_t bytes) { return std::string(bytes - 2, 'x'); }

}  // namespace

TEST(BoundedList, CutsAtTheCapByExactSize) {
  constexpr std::size_t kLimit = k8s::kResponseLimitBytes;
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    std::size_t kept;
    bool truncated;
  };
  // The empty envelope {"items":[],"forbidden":false,"truncated":false} is 48 bytes, so one item
  // of kLimit - 48 fills the cap and one byte more drops it. With five items of 1,000,000 bytes,
  // four make 48 + 4,000,000 + 3 commas = 4,000,051 bytes; the fifth would reach 5,000,052, past
  // 4,194,304.
  const Case cases[] = {
      {"empty list", {}, 0, false},
      // 48 + item = limit exactly.
      {"one item filling the cap", {kLimit - 48}, 1, false},
      {"one byte over with one item", {kLimit - 47}, 0, true},
      // Two items: 48 + a + b + 1 = limit + 1, while 47 + a + b + 1 would fit: still cut to one.
      {"two items one byte over", {1000, kLimit - 48 - 1000}, 1, true},
      {"first item alone too large", {kLimit, 10, 10}, 0, true},
      {"five large items", {1'000'000, 1'000'000, 1'000'000, 1'000'000, 1'000'000}, 4, true},
  };
  // Cutting stops at the first item that does not fit, so the later 10-byte items of the too-large
  // case are dropped although they would fit. The kept items must be the input's leading items in
  // their order.
  for (const auto& c : cases) {
    std::vector<std::string> items;
    for (auto size : c.sizes) items.push_back(item_of(size));
    auto bounded = k8s::bounded_list(items);
    ASSERT_TRUE(bounded) << c.name;
    EXPECT_EQ(bounded->items.size(), c.kept) << c.name;
    EXPECT_EQ(bounded->truncated, c.truncated) << c.name;
    EXPECT_FALSE(bounded->forbidden) << c.name;
    // Whatever is kept, the serialized answer itself must stay within the cap.
    EXPECT_LE(ipc::to_compact(*bounded).size(), kLimit) << c.name;
    for (std::size_t i = 0; i < bounded->items.size(); ++i) EXPECT_EQ(bounded->items[i], items[i]) << c.name;
  }
  // Pins the exact envelope whose 48-byte length the case sizes above are computed from.
  EXPECT_EQ(ipc::to_compact(*k8s::bounded_list(std::vector<std::string>{})),
            R"({"items":[],"forbidden":false,"truncated":false})");
}

TEST(ResponseCap, SingleAnswer) {
  const auto sized = [](std::size_t bytes) { return ipc::Json(std::string(bytes - 2, 'y')); };
  // A JSON string of n bytes is n - 2 letters plus two quotes, so this call sits exactly at the
  // limit and passes.
  EXPECT_TRUE(k8s::ensure_json_response_under_cap(sized(k8s::kResponseLimitBytes)));
  auto over = k8s::ensure_json_response_under_cap(sized(k8s::kResponseLimitBytes + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "Kubernetes response is too large (4194305 bytes, limit 4194304 bytes)");
}

TEST(FormatAge, Thresholds) {
  using namespace std::chrono;
  const auto created = sys_days(year{2024} / May / 1) + hours(10);
  struct Case {
    seconds later;
    const char* age;
  };
  // Each unit starts at its whole value: 59 s is still <1m, 3599 s is 59m, and 86399 s is 23h.
  // Days are never rolled into a larger unit, and a time before creation also gives <1m.
  const Case cases[] = {{seconds(59), "<1m"},   {seconds(60), "1m"},     {seconds(3599), "59m"},
                        {seconds(3600), "1h"},  {seconds(86399), "23h"}, {seconds(86400), "1d"},
                        {days(400), "400d"},    {-hours(1), "<1m"}};
  for (const auto& c : cases) {
    EXPECT_EQ(k8s::format_age("2024-05-01T10:00:00Z", created + c.later), c.age) << c.later.count();
  }
  // 12:00 at +02:00 is the same instant as created, so the offset is applied before subtracting.
  EXPECT_EQ(k8s::format_age("2024-05-01T12:00:00+02:00", created + seconds(60)), "1m");
  // Fractions count: 60.5 s after 10:00:00 is only 59.6 s after 10:00:00.900, so the age stays
  // below one minute.
  EXPECT_EQ(k8s::format_age("2024-05-01T10:00:00.900Z", created + milliseconds(60'500)), "<1m");
  // An empty or unparsable timestamp gives Unknown rather than an error.
  EXPECT_EQ(k8s::format_age("", created), "Unknown");
  EXPECT_EQ(k8s::format_age("yesterday", created), "Unknown");
}

TEST(ListScope, NamespaceRule) {
  // Absent, blank and a trimmed lower-case all give nullopt, meaning every namespace. Other names
  // are trimmed, including no-break and ideographic spaces, and All with a capital stays a
  // namespace name.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},        {"   ", std::nullopt},
      {" all ", std::nullopt},      {"All", "All"},            {" kube-system ", "kube-system"},
      {"\u00a0shop\u3000", "shop"},
  };
  for (const auto& [given, scope] : cases) EXPECT_EQ(k8s::list_scope(given), scope) << given.value_or("<absent>");
}

TEST(ListAnswer, RefusalAndFailure) {
  // A 403 becomes a successful empty list marked forbidden, while a 404 stays an error carrying
  // the API code, reason and message.
  auto forbidden = k8s::list_answer<std::string>(
      std::unexpected(k8s::KubeError::api(403, "Forbidden", "pods is forbidden")), [](const ipc::Json&) { return ""; });
  ASSERT_TRUE(forbidden);
  EXPECT_EQ(ipc::to_compact(*forbidden), R"({"items":[],"forbidden":true,"truncated":false})");
  auto missing = k8s::list_answer<std::string>(std::unexpected(k8s::KubeError::api(404, "NotFound", "gone")),
                                               [](const ipc::Json&) { return ""; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "Kubernetes API error 404 (NotFound): gone");
}
