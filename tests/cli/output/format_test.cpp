/*
 * Checks the text formatters for byte sizes, latencies, short identifiers, image references,
 * resource scope and service ports, with "-" for values that are absent or unusable.
 */
#include "cli/output/format.hpp"

#include <cmath>

#include <gtest/gtest.h>

using namespace kestrelyn::cli::output;
using nlohmann::json;

TEST(OutputFormat, Bytes) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  // Sizes under 1024 are whole bytes. Above that the unit is picked from the raw size and then one
  // decimal is shown, with ties to even: 1280 is 1.25 KiB, shown as 1.2. So 1048575 stays in KiB
  // as 1024.0, and TiB is the largest unit.
  const Case cases[] = {
      {-1, "-"},
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1280, "1.2 KiB"},  // a tie, to even
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},  // the unit is chosen before rounding
      {1048576, "1.0 MiB"},
      {1099511627776, "1.0 TiB"},
      {2251799813685248, "2048.0 TiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_bytes(c.bytes), c.text) << c.bytes;
}

TEST(OutputFormat, Latency) {
  EXPECT_EQ(format_latency(std::nullopt), "-");
  EXPECT_EQ(format_latency(0.0), "0.0 ms");
  EXPECT_EQ(format_latency(12.34), "12.3 ms");
  EXPECT_EQ(format_latency(1500.0), "1500.0 ms");
  // A negative or NaN latency is shown as a timeout.
  EXPECT_EQ(format_latency(-1.0), "timeout");
  EXPECT_EQ(format_latency(std::nan("")), "timeout");
}

TEST(OutputFormat, IdentifiersAndReferences) {
  EXPECT_EQ(short_id(""), "-");
  EXPECT_EQ(short_id("abc"), "abc");
  // Identifiers are cut to twelve characters, and a sha256: prefix counts toward those twelve.
  EXPECT_EQ(short_id(std::string(64, 'f')), std::string(12, 'f'));
  EXPECT_EQ(short_id("sha256:0123456789"), "sha256:01234");
  // The cut counts characters, so a multi-byte é is never split.
  EXPECT_EQ(short_id("ééééééééééééé"), "éééééééééééé");  // characters, not bytes

  struct Case {
    const char* reference;
    const char* repository;
    const char* tag;
  };
  // The tag is split off only at a colon after the last slash, so a registry port such as 5000
  // stays in the repository.
  const Case cases[] = {{"nginx:latest", "nginx", "latest"},
                        {"nginx", "nginx", "<none>"},
                        {"<none>:<none>", "<none>", "<none>"},
                        {"registry:5000/app:1.2", "registry:5000/app", "1.2"},
                        {"localhost:5000/app", "localhost:5000/app", "<none>"}};
  for (const auto& c : cases) {
    EXPECT_EQ(split_repo_tag(c.reference), (std::pair<std::string, std::string>{c.repository, c.tag}));
  }
}

TEST(OutputFormat, ScopeAndServicePorts) {
  EXPECT_EQ(namespaced_scope({{"namespaced", true}}), "Namespaced");
  EXPECT_EQ(namespaced_scope({{"namespaced", false}}), "Cluster");
  EXPECT_EQ(namespaced_scope({{"namespaced", nullptr}}), "-");
  EXPECT_EQ(namespaced_scope(json::array()), "-");

  EXPECT_EQ(format_service_ports(nullptr), "-");
  EXPECT_EQ(format_service_ports(json::array()), "-");
  EXPECT_EQ(format_service_ports(json::parse(R"([{"port":80,"protocol":"TCP"},{"port":53,"protocol":"UDP"}])")),
            "80/TCP, 53/UDP");
  // A missing port gives 0 and a missing protocol "-", an empty protocol stays empty, and an entry
  // that is not an object gives 0/-.
  EXPECT_EQ(format_service_ports(json::parse(R"([{"port":53},{"protocol":""},7])")), "53/-, 0/, 0/-");
}
