// cloudflared in <data dir>/bin: its status never runs an executable the installer did not
// verify, and the install stream only probes a copy that is already there.

#include "core/tunnel/binary.hpp"

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "tests/support/await.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::tunnel {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Builds a config whose install directory is bin and whose release client is a value-initialized
// ReleaseHttpClient.
CloudflaredBinaryConfig config_for(const fs::path& bin) { return {bin, managed_binary::ReleaseHttpClient()}; }

// The install stream's items as "completed: version" or "error: text".
asio::awaitable<std::vector<std::string>> drain(fs::path bin) {
  // The source runs on the coroutine's own executor, so the stream is driven by whatever io
  // context run_awaitable provides.
  auto executor = co_await asio::this_coro::executor;
  // The token is never cancelled, so the loop below ends only when the source itself reports the
  // end.
  async::CancellationToken token;
  auto source = install_source(executor, config_for(bin), token);
  std::vector<std::string> out;
  for (;;) {
    // An empty optional marks the end of the stream. A filled one holds an expected, and an error
    // item is recorded and skipped without ending the loop, so later items still show.
    auto item = co_await source->next();
    if (!item) break;
    if (!*item) {
      out.push_back("error: " + error::describe(item->error()));
      continue;
    }
    // Only completion items are recorded and other progress variants are ignored. A completion
    // without a version shows "-", so a missing version is still visible in the expected strings.
    if (auto* done = std::get_if<ipc::TunnelInstallCompleted>(&(**item).value)) {
      out.push_back("completed: " + done->version.value_or("-") + " at " + done->binary_path);
    }
  }
  co_return out;
}

// Unknown architectures map to nullopt, and pick_cloudflared_asset turns any platform it cannot
// map into "unsupported". The platform_asset_for_status check expects the tests to run on linux
// x86_64.
TEST(CloudflaredBinary, AssetsPerPlatformAndTheVersionIsTheFirstLine) {
  EXPECT_EQ(cloudflared_asset_for("linux", "x86_64"), "cloudflared-linux-amd64");
  EXPECT_EQ(cloudflared_asset_for("macos", "aarch64"), "cloudflared-darwin-arm64.tgz");
  EXPECT_EQ(cloudflared_asset_for("windows", "x86_64"), "cloudflared-windows-amd64.exe");
  EXPECT_EQ(cloudflared_asset_for("linux", "riscv64"), std::nullopt);
  EXPECT_EQ(pick_cloudflared_asset({"freebsd", "x86_64", ""}), "unsupported");
  EXPECT_EQ(platform_asset_for_status(), "cloudflared-linux-amd64");
  // The first line that is not blank after trimming is the version: blank lines and the "\r" are
  // skipped, surrounding spaces are cut, and later lines are ignored. Input that is only
  // whitespace gives no version.
  EXPECT_EQ(*parse_cloudflared_version("\n  \r\n  cloudflared version 2024.6.1 (built x)  \nnext"),
            "cloudflared version 2024.6.1 (built x)");
  EXPECT_FALSE(parse_cloudflared_version(" \n\t\n"));
}

TEST(CloudflaredBinary, StatusNeverRunsAnUnverifiedExecutable) {
  test::TempDir dir;
  const auto bin = dir / "bin";
  // With no directory at all, status still reports where the binary would be, and reports no
  // version.
  auto missing = test::run_awaitable(cloudflared_status(config_for(bin)));
  EXPECT_FALSE(missing.installed);
  EXPECT_EQ(missing.binary_path, (bin / "cloudflared").string());
  EXPECT_FALSE(missing.version);

  fs::create_directories(bin);
  // Running it would leave a mark.
  test::write_file(bin / "cloudflared", "#!/bin/sh\ntouch " + (dir / "ran").string() + "\necho v9\n",
                   fs::perms::owner_all);
  // The script is executable and would print a version, yet status reports none and the marker
  // never appears. Without an installer record beside it, the file is only seen, never run.
  auto unverified = test::run_awaitable(cloudflared_status(config_for(bin)));
  EXPECT_TRUE(unverified.installed);
  EXPECT_FALSE(unverified.version);
  EXPECT_FALSE(fs::exists(dir / "ran"));

  // Once version.json is present, its version field is what status reports, and the script is
  // still not run.
  test::write_file(bin / "version.json", R"({"version":"2024.6.1","installed_at":"2024-06-10T12:00:00+00:00"})");
  auto verified = test::run_awaitable(cloudflared_status(config_for(bin)));
  EXPECT_EQ(verified.version, "2024.6.1");
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(CloudflaredBinary, APresentCopyIsOnlyProbed) {
  test::TempDir dir;
  const auto bin = dir / "bin";
  fs::create_directories(bin);
  // The fake binary prints a full version line. The completion carries that whole line, not the
  // bare release number, together with the path it probed.
  fs::copy_file(test::fake_cloudflared_binary(), bin / "cloudflared");
  const auto path = (bin / "cloudflared").string();
  EXPECT_EQ(test::run_awaitable(drain(bin)),
            (std::vector<std::string>{"completed: cloudflared version 2024.6.1 (built 2024-06-10-1200 UTC) at " + path}));

  // In the first case stdout is only a blank line and the version comes from stderr, trimmed. A
  // script with no output, and one that exits nonzero, each become a single error item.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"#!/bin/sh\necho\necho '  v-on-stderr  ' >&2\n", "completed: v-on-stderr at " + path},
      {"#!/bin/sh\n", "error: cloudflared --version returned no output"},
      {"#!/bin/sh\nexit 3\n", "error: cloudflared --version exited with exit status: 3"},
  };
  for (const auto& [script, expected] : cases) {
    // Each case replaces the executable in the same place, and every drain probes the new copy, so
    // nothing from an earlier probe is reused.
    fs::remove(bin / "cloudflared");
    test::write_file(bin / "cloudflared", script, fs::perms::owner_all);
    EXPECT_EQ(test::run_awaitable(drain(bin)), std::vector<std::string>{expected}) << script;
  }
  // Nothing was downloaded: no release service was even configured.
  EXPECT_FALSE(fs::exists(bin / "version.json"));
}

}  // namespace
}  // namespace kestrelyn::tunnel
