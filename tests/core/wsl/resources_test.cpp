/*
 * Tests that parse_resource_usage reads the three-part report from the distribution and that
 * runtime.resources fetches it through a scripted runner. The report is cut into sections at the
 * ===MEM===, ===DISK=== and ===PS=== markers, and each section's rows are read by
 * whitespace-separated position. Any field that is missing or does not parse keeps its default. A
 * failed report command yields the default usage, not an error.
 */
#include <gtest/gtest.h>

#include "core/wsl/resources.hpp"
#include "tests/core/wsl/scripted_runner.hpp"
#include "tests/support/await.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace wsl = kestrelyn::wsl;
namespace ipc = kestrelyn::ipc;
using namespace kestrelyn::test::wsl_fake;

// From this report the Mem row gives total 7941 and used 612, and the row after the df header
// gives Size 1007G, Used 3.1G and Use% 1%. The line "sh 12" has only two fields, so only the
// dockerd and containerd lines become processes.
constexpr const char* kReport =
    "===MEM===\n"
    "               total        used        free      shared  buff/cache   available\n"
    "Mem:            7941         612        6815           3         514        7103\n"
    "Swap:           2048           0        2048\n"
    "===DISK===\n"
    "Filesystem      Size  Used Avail Use% Mounted on\n"
    "/dev/sdc       1007G  3.1G  953G   1% /\n"
    "===PS===\n"
    "dockerd           412 81234\n"
    "containerd        398 40112\n"
    "sh 12\n";

TEST(WslResources, ReportSections) {
  const auto usage = wsl::parse_resource_usage(kReport);
  EXPECT_EQ(usage, (ipc::WslResourceUsage{.memory_total_mb = 7941,
                                          .memory_used_mb = 612,
                                          .disk_total = "1007G",
                                          .disk_used = "3.1G",
                                          .disk_usage_percent = "1%",
                                          .processes = {{"dockerd", "412", "81234"}, {"containerd", "398", "40112"}}}));
}

TEST(WslResources, MissingAndOddFieldsKeepTheirDefaults) {
  const struct {
    const char* name;
    const char* report;
    ipc::WslResourceUsage expected;
  } rows[] = {
      {"empty", "", {.disk_total = "0", .disk_used = "0", .disk_usage_percent = "0%"}},
      {"lines before any marker", "Mem: 1 2\n/dev/x 1G 2G 3G 4%\n",
       {.disk_total = "0", .disk_used = "0", .disk_usage_percent = "0%"}},
      {"total not a number", "===MEM===\nMem: lots 612\n",
       {.memory_used_mb = 612, .disk_total = "0", .disk_used = "0", .disk_usage_percent = "0%"}},
      {"overflowing total", "===MEM===\nMem: 18446744073709551616 +7\n",
       {.memory_used_mb = 7, .disk_total = "0", .disk_used = "0", .disk_usage_percent = "0%"}},
      {"four disk fields", "===DISK===\nheader\n/dev/x 10G 2G 8G\n",
       {.disk_total = "10G", .disk_used = "2G", .disk_usage_percent = "0%"}},
      {"header skipped whatever it holds", "===DISK===\n/dev/x 10G 2G 8G 20% /\n",
       {.disk_total = "0", .disk_used = "0", .disk_usage_percent = "0%"}},
      {"a name with a space shifts the fields", "===PS===\nWeb Content 77 1234\n",
       {.disk_total = "0", .disk_used = "0", .disk_usage_percent = "0%", .processes = {{"Web", "Content", "77"}}}},
  };
  // The defaults are memory 0 and disk "0", "0", "0%". A total of 2^64 overflows and stays 0 while
  // "+7" still reads as 7. A disk row with only four fields leaves the percent at "0%". The first
  // line after ===DISK=== counts as the header even when it is a data row. "Web Content 77 1234"
  // splits into name Web, pid Content and rss 77.
  for (const auto& row : rows) EXPECT_EQ(wsl::parse_resource_usage(row.report), row.expected) << row.name;
}

TEST(WslResources, ReportCommandAndAFailedOne) {
  kestrelyn::test::TempDir scratch("kw");
  FakeHost host;
  // The whole sh -c script is matched as the joined command line, so this rule answers only that
  // exact report command.
  host.runner->on(inside("sh -c echo '===MEM==='; free -m; echo '===DISK==='; df -h /; echo '===PS==='; ps -eo "
                         "comm,pid,rss --no-headers --sort=-rss | head -15"),
                  ok(kReport));
  auto runtime = wsl::WslRuntime::with_runner(
      wsl::WslRuntimeConfig::create(scratch.path(), scratch / "rootfs.tar.gz", true), host.runner);
  auto usage = kestrelyn::test::run_awaitable(runtime.resources());
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->memory_total_mb, 7941u);
  // This newer rule wins over the longer one for the same command. Even though the failed run's
  // stdout holds the full report, resources returns the defaults: total 0 and "0%".
  host.runner->on(inside("sh -c echo '===MEM==='"), failed(kReport));
  usage = kestrelyn::test::run_awaitable(runtime.resources());
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->memory_total_mb, 0u);
  EXPECT_EQ(usage->disk_usage_percent, "0%");
}

}  // namespace
