// The installer against a release service of the test's own on loopback HTTPS, installing the
// fake trivy as trivy.

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <functional>
#include <regex>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "core/managed_binary/manager.hpp"
#include "core/trivy/binary.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/support/await.hpp"
#include "tests/support/fake_release_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::trivy {
namespace {

namespace asio = boost::asio;
namespace mb = managed_binary;
namespace p = managed_binary::progress;
using Item = p::BinaryInstallProgress;

// Reads the whole file as raw bytes into a string; a path that cannot be opened yields an empty
// string, so the comparisons below fail instead of throwing.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A falsy result from next() ends the stream, and a present result that holds no item is skipped,
// so the vector holds only real progress items, up to and including the final Completed or Failed.
asio::awaitable<std::vector<Item>> drain(mb::ProgressSource source) {
  std::vector<Item> items;
  for (;;) {
    auto item = co_await source->next();
    if (!item) break;
    if (*item) items.push_back(std::move(**item));
  }
  co_return items;
}

// Takes the manager by value, starts the install on the executor of the calling coroutine and
// drains it to the end; a version of nullopt asks for the latest release.
asio::awaitable<std::vector<Item>> install_with(mb::BinaryManager manager, std::optional<std::string> version,
                                                async::CancellationToken token) {
  auto executor = co_await asio::this_coro::executor;
  auto items = co_await drain(manager.start_install(executor, std::move(version), std::move(token)));
  co_return items;
}

// The kinds of the items, downloads folded into one "downloading".
std::vector<std::string> stages(const std::vector<Item>& items) {
  // The array is indexed by the variant's alternative index, so its order has to follow the
  // alternatives of BinaryInstallProgress as the wire-mapping test lists them: index 2 gives
  // "downloading" and index 7 gives "failed".
  static const char* names[] = {"resolving", "checksum", "downloading", "verifying",
                                "extracting", "installing", "completed", "failed"};
  std::vector<std::string> out;
  for (const auto& item : items) {
    std::string name = names[item.index()];
    // Only consecutive repeats of "downloading" collapse: Downloading, Downloading, Verifying
    // becomes "downloading", "verifying", while any other repeated stage is kept twice.
    if (!out.empty() && out.back() == name && name == "downloading") continue;
    out.push_back(name);
  }
  return out;
}

// Only the last item counts: this is null for an empty list, and also when the install ended in
// anything but Failed.
const p::Failed* failure(const std::vector<Item>& items) {
  return items.empty() ? nullptr : std::get_if<p::Failed>(&items.back());
}

class TrivyInstall : public ::testing::Test {
 protected:
  // The fake server writes its CA certificate into the temp dir, and SSL_CERT_FILE points TLS code
  // that reads that variable at it, so the loopback HTTPS certificate verifies; the 1 overwrites
  // any existing value.
  void SetUp() override {
    ::setenv("SSL_CERT_FILE", server.write_ca_file(dir.path()).c_str(), 1);
  }
  // Unset so that later tests in the same process do not inherit a CA file whose directory is
  // gone.
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  // The install root is dir/data, and the HTTP client targets the fake server's base URL and host;
  // every call builds a fresh config.
  TrivyBinaryConfig config() const {
    return {dir / "data", mb::ReleaseHttpClient(mb::ReleaseEndpoint{server.base_url(), server.host()})};
  }
  // Runs the whole install to completion on the spot with a new manager, so calls within one test
  // are sequential and see each other's results on disk.
  std::vector<Item> install(std::optional<std::string> version = std::nullopt, async::CancellationToken token = {}) {
    return test::run_awaitable(install_with(manager(config()), std::move(version), std::move(token)));
  }
  std::filesystem::path binary() const { return dir / "data" / "trivy" / "trivy"; }
  std::filesystem::path version_json() const { return dir / "data" / "trivy" / "version.json"; }
  // Lists every entry in data/trivy besides the binary and version.json, such as a
  // "<asset>.download" file left by a failed step; a clean install or failure leaves this empty.
  std::vector<std::filesystem::path> leftovers() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "data" / "trivy")) {
      const auto name = entry.path().filename().string();
      if (name != "trivy" && name != "version.json") found.push_back(entry.path());
    }
    return found;
  }

  // dir holds both the install root and the CA file; server is the loopback release service that
  // each test publishes into.
  test::TempDir dir;
  test::FakeReleaseServer server;
};

TEST_F(TrivyInstall, InstallsTheLatestReleaseWithItsStagesInOrder) {
  // 0.49.0 is published but not marked latest, so the latest lookup must land on 0.50.1.
  test::publish_trivy_release(server, "0.49.0", {.latest = false});
  auto release = test::publish_trivy_release(server, "0.50.1");
  auto items = install();
  EXPECT_EQ(stages(items), (std::vector<std::string>{"resolving", "checksum", "downloading", "verifying", "extracting",
                                                     "installing", "completed"}));
  const auto* completed = std::get_if<p::Completed>(&items.back());
  ASSERT_NE(completed, nullptr);
  EXPECT_EQ(completed->version, "0.50.1");
  EXPECT_EQ(completed->path, binary());
  // Every download item knows the length; the counts only grow. Items the reader had no room
  // for are dropped, so the last one seen need not be the whole length.
  std::uint64_t last = 0;
  for (const auto& item : items) {
    if (const auto* d = std::get_if<p::Downloading>(&item)) {
      EXPECT_EQ(d->total, release.asset_size);
      EXPECT_GE(d->bytes, last);
      last = d->bytes;
    }
  }
  // At least one progress report carried bytes, and none went past the asset's size.
  EXPECT_GT(last, 0u);
  EXPECT_LE(last, release.asset_size);

  struct stat info {};
  ASSERT_EQ(::stat(binary().c_str(), &info), 0);
  // Masking with 07777 keeps the setuid, setgid and sticky bits, so those must also be clear, not
  // only the rwxr-xr-x bits.
  EXPECT_EQ(info.st_mode & 07777, 0755);
  EXPECT_EQ(read(binary()), test::fake_trivy_bytes("0.50.1"));
  // version.json is pretty-printed with a two-space indent, version before installed_at;
  // installed_at must start with a date-time like 2024-05-01T10:00:00, with any suffix such as a
  // zone allowed by [^"]*.
  const std::regex version_file(R"(\{\n  "version": "0\.50\.1",\n  "installed_at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[^"]*"\n\})");
  EXPECT_TRUE(std::regex_match(read(version_json()), version_file)) << read(version_json());
  EXPECT_TRUE(leftovers().empty());

  // Exactly three requests, in this order: the latest release record, the checksum list on the
  // download path, then the asset.
  const std::vector<std::string> expected_paths = {"/repos/aquasecurity/trivy/releases/latest",
                                                   "/aquasecurity/trivy/releases/download/v0.50.1/trivy_0.50.1_checksums.txt",
                                                   release.asset_path};
  EXPECT_EQ(server.paths(), expected_paths);
  for (const auto& [path, agent] : server.requests()) EXPECT_EQ(agent, "Kestrelyn") << path;

  // Right after the install, status reports the installed version but no latest version, so
  // has_update stays false.
  auto status = test::run_awaitable(status_trivy(config()));
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.current_version, "0.50.1");
  EXPECT_FALSE(status.latest_version);
  EXPECT_FALSE(status.has_update);
  EXPECT_EQ(status.install_path, binary().string());
}

TEST_F(TrivyInstall, VersionsWrittenWithOrWithoutVAskForTheSameTag) {
  test::publish_trivy_release(server, "0.50.1", {.latest = false});
  // The release is not marked latest, so each spelling must go through a tag lookup; a doubled
  // leading v still ends up at tag v0.50.1.
  for (const char* asked : {"0.50.1", "v0.50.1", "vv0.50.1"}) {
    auto items = install(asked);
    ASSERT_NE(std::get_if<p::Completed>(&items.back()), nullptr) << asked;
    EXPECT_EQ(server.paths().back(), "/aquasecurity/trivy/releases/download/v0.50.1/trivy_0.50.1_Linux-64bit.tar.gz");
  }
  // Across all three installs, every release-record request used the v0.50.1 tag path and none
  // used the latest path.
  for (const auto& path : server.paths()) {
    if (path.starts_with("/repos/")) {
      EXPECT_EQ(path, "/repos/aquasecurity/trivy/releases/tags/v0.50.1");
    }
  }
}

// publish adjusts the server before the install; version nullopt asks for latest; code must match
// exactly while message only has to occur inside the failure's message; download_left marks cases
// whose failing step leaves one ".download" file.
struct FailureCase {
  const char* name;
  std::function<void(test::FakeReleaseServer&)> publish;
  std::optional<std::string> version;
  const char* code;
  std::string message;  // a part of it
  bool download_left = false;
};

// Each failure ends with one Failed item and leaves the installed 0.49.0 exactly as it was.
TEST_F(TrivyInstall, FailuresLeaveTheInstalledToolUntouched) {
  test::publish_trivy_release(server, "0.49.0");
  // The baseline: a working 0.49.0 install that every case below must leave byte for byte as it
  // was.
  ASSERT_NE(std::get_if<p::Completed>(&install().back()), nullptr);
  const auto old_binary = read(binary());
  const auto old_version = read(version_json());
  // A 64-character digest that cannot match the asset's real one.
  const std::string wrong(64, 'a');
  const std::string asset = "trivy_0.50.1_Linux-64bit.tar.gz";
  const std::string download_dir = "/aquasecurity/trivy/releases/download/v0.50.1/";
  // Keeps the server's port but swaps its host part for localhost, so the URL still reaches the
  // same server under a name outside the allowed origins.
  const auto other_host = "https://localhost:" + server.host().substr(server.host().find(':') + 1);

  const std::vector<FailureCase> cases = {
      {"wrong checksum", [&](auto& s) { test::publish_trivy_release(s, "0.50.1", {.listed_digest = wrong}); },
       std::nullopt, "checksum_mismatch", "checksum mismatch for " + asset + ": expected " + wrong + ", got "},
      {"asset not in the checksum list, though it carries a digest",
       [&](auto& s) { test::publish_trivy_release(s, "0.50.1", {.list_asset = false}); }, std::nullopt,
       "checksum_lookup_failed", "checksum for " + asset + " not available: not in manifest"},
      {"no such release", [](auto&) {}, "9.9.9", "release_not_found",
       "github release v9.9.9 not found for aquasecurity/trivy"},
      {"no asset for this platform",
       [&](auto& s) {
         test::publish_trivy_release(s, "0.50.1");
         // The release files are published first; only the latest record is then replaced with one
         // whose single asset is for macOS, so nothing matches the Linux asset name.
         s.put("/repos/aquasecurity/trivy/releases/latest",
               {200, R"({"tag_name":"v0.50.1","assets":[{"name":"trivy_0.50.1_macOS-64bit.tar.gz",
                          "browser_download_url":"https://github.com/x"}]})", "application/json", {}, std::nullopt});
       },
       std::nullopt, "release_asset_not_found",
       "no release asset matched " + asset + " for aquasecurity/trivy@v0.50.1"},
      {"a redirect to a host that is not allowed",
       [&](auto& s) {
         test::publish_trivy_release(s, "0.50.1");
         // The asset path now answers with an absolute redirect to the other host name, which the
         // installer must refuse before downloading anything.
         s.put(download_dir + asset, {302, "", "text/html", {{"Location", other_host + download_dir + asset}}, std::nullopt});
       },
       std::nullopt, "untrusted_download_url",
       "download URL is not in the trusted origin allowlist: " + other_host + download_dir + asset},
      {"a release service that answers 500",
       [&](auto& s) { s.put("/repos/aquasecurity/trivy/releases/latest", {500, "oops", "text/plain", {}, std::nullopt}); },
       std::nullopt, "github_unreachable", "network unreachable while talking to GitHub: aquasecurity/trivy: HTTP status 500"},
      {"a release record that is not one",
       [&](auto& s) { s.put("/repos/aquasecurity/trivy/releases/latest", {200, R"({"tag_name":"v1"})", "application/json", {}, std::nullopt}); },
       std::nullopt, "github_unreachable", "decode release: missing field `assets`"},
      {"an archive without the executable",
       [&](auto& s) { test::publish_trivy_release(s, "0.50.1", {.asset = test::tar_gz({{"trivy-docs/README", "x"}})}); },
       std::nullopt, "archive_extract_failed", "entry trivy not found in archive", true},
      {"an executable that fails its version probe",
       [&](auto& s) {
         test::publish_trivy_release(s, "0.50.1", {.asset = test::tar_gz({{"trivy", test::fake_trivy_bytes("0.50.1", 1)}})});
       },
       std::nullopt, "binary_not_executable", "installed binary at " + binary().string() + " is not executable"},
  };
  // Cases run in list order against one server that is never reset, so each case's publish has to
  // overwrite every route an earlier case broke; for example, the archive case republishes 0.50.1
  // after the two broken latest records.
  for (const auto& c : cases) {
    c.publish(server);
    auto items = install(c.version);
    const auto* failed = failure(items);
    ASSERT_NE(failed, nullptr) << c.name;
    EXPECT_EQ(failed->code, c.code) << c.name;
    EXPECT_NE(failed->message.find(c.message), std::string::npos) << c.name << ": " << failed->message;
    // No case fills in the optional details field.
    EXPECT_FALSE(failed->details);
    EXPECT_EQ(read(binary()), old_binary) << c.name;
    EXPECT_EQ(read(version_json()), old_version) << c.name;
    auto left = leftovers();
    // The stray download is removed here so that the next case starts again from an empty
    // directory.
    if (c.download_left) {
      ASSERT_EQ(left.size(), 1u) << c.name;
      EXPECT_EQ(left[0].filename(), asset + ".download");
      std::filesystem::remove(left[0]);
    } else {
      EXPECT_TRUE(left.empty()) << c.name << ": " << (left.empty() ? "" : left[0].string());
    }
  }
}

TEST_F(TrivyInstall, RedirectsWithinTheAllowedHostsAreFollowed) {
  auto bytes = test::tar_gz({{"trivy", test::fake_trivy_bytes("0.50.1")}});
  auto release = test::publish_trivy_release(server, "0.50.1", {.asset = bytes});
  // The asset moved behind a relative redirect on the same host, as release pages send it on.
  server.put("/mirror/asset.tar.gz", {200, bytes, "application/octet-stream", {}, std::nullopt});
  server.put(release.asset_path, {302, "", "text/html", {{"Location", "/mirror/asset.tar.gz"}}, std::nullopt});
  auto items = install();
  ASSERT_NE(std::get_if<p::Completed>(&items.back()), nullptr);
  // The last request went to the mirror, which shows the redirect was followed rather than the 302
  // body being taken as the asset.
  EXPECT_EQ(server.paths().back(), "/mirror/asset.tar.gz");
  EXPECT_EQ(read(binary()), test::fake_trivy_bytes("0.50.1"));
}

// Reads an install, cancelling it as soon as some bytes arrived, as a client that goes away.
asio::awaitable<std::vector<Item>> install_cancelled_mid_download(mb::BinaryManager manager,
                                                                  async::CancellationToken token) {
  auto executor = co_await asio::this_coro::executor;
  auto source = manager.start_install(executor, std::nullopt, token);
  std::vector<Item> items;
  for (;;) {
    auto item = co_await source->next();
    if (!item) break;
    if (!*item) continue;
    if (const auto* d = std::get_if<p::Downloading>(&**item); d && d->bytes > 0) token.cancel();
    items.push_back(std::move(**item));
  }
  co_return items;
}

TEST_F(TrivyInstall, CancellingDuringTheDownloadLeavesNothingBehind) {
  auto bytes = test::tar_gz({{"trivy", test::fake_trivy_bytes("0.50.1")}});
  auto release = test::publish_trivy_release(server, "0.50.1", {.asset = bytes});
  server.put(release.asset_path, {200, bytes, "application/octet-stream", {}, std::size_t{1000}});
  // A fresh token: only the cancel inside the loop stops this install.
  auto items = test::run_awaitable(install_cancelled_mid_download(manager(config()), async::CancellationToken{}));
  const auto* failed = failure(items);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->code, "cancelled") << failed->message;
  // Nothing was installed before, so no binary may appear; empty leftovers show that the partial
  // download was removed too.
  EXPECT_FALSE(std::filesystem::exists(binary()));
  EXPECT_TRUE(leftovers().empty());
}

using Events = std::vector<std::pair<int, std::string>>;

// Each progress item is recorded as which install it came from plus its stage name; stages() on a
// one-item list just maps that item to its name.
asio::awaitable<void> follow_install(mb::BinaryManager manager, int which, Events* events) {
  auto executor = co_await asio::this_coro::executor;
  auto source = manager.start_install(executor, std::nullopt, {});
  for (;;) {
    auto item = co_await source->next();
    if (!item) break;
    if (*item) events->emplace_back(which, stages({**item}).front());
  }
}

asio::awaitable<void> two_installs(mb::BinaryManager manager, Events* events) {
  using namespace asio::experimental::awaitable_operators;
  // The && operator starts both coroutines and resumes only when both have finished; if one
  // throws, the other is cancelled.
  co_await (follow_install(manager, 1, events) && follow_install(manager, 2, events));
}

TEST_F(TrivyInstall, InstallsOfOneToolWaitForEachOther) {
  test::publish_trivy_release(server, "0.50.1");
  Events events;
  test::run_awaitable(two_installs(manager(config()), &events));
  ASSERT_FALSE(events.empty());
  // Whichever install produced the first event counts as the first.
  const int first = events.front().first;
  // The first install runs to its end before the other resolves anything.
  std::optional<std::size_t> first_done;
  std::optional<std::size_t> second_start;
  // first_done ends up at the first install's "completed" and second_start at the other install's
  // earliest "resolving"; both must exist for the ordering check to mean anything.
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].first == first && events[i].second == "completed") first_done = i;
    if (events[i].first != first && events[i].second == "resolving" && !second_start) second_start = i;
  }
  ASSERT_TRUE(first_done && second_start);
  EXPECT_GT(*second_start, *first_done);
  // Both installs finish with Completed, so the second one reinstalls rather than failing on the
  // first's result.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.second == "completed"; }), 2);
}

TEST_F(TrivyInstall, StatusAndRemovalReadOnlyTheInstallDirectory) {
  auto cfg = config();
  auto fresh = test::run_awaitable(status_trivy(cfg));
  // With nothing on disk, every field is null or false; the keys come out camelCase and in this
  // order.
  EXPECT_EQ(ipc::to_compact(fresh),
            R"({"installed":false,"currentVersion":null,"latestVersion":null,"hasUpdate":false,"installPath":null})");
  std::filesystem::create_directories(dir / "data" / "trivy" / "cache" / "db");
  // Any file at the binary path counts as installed, even one that is not a real executable.
  test::write_file(binary(), "exe");
  auto unversioned = test::run_awaitable(status_trivy(cfg));
  EXPECT_TRUE(unversioned.installed);
  EXPECT_FALSE(unversioned.current_version);
  EXPECT_EQ(unversioned.install_path, binary().string());
  // A version lacking installed_at, a numeric version and text that is not JSON each leave
  // current_version empty instead of failing the status call.
  for (const char* text : {R"({"version":"1.0"})", R"({"version":1,"installed_at":"x"})", "not json"}) {
    test::write_file(version_json(), text);
    EXPECT_FALSE(test::run_awaitable(status_trivy(cfg)).current_version) << text;
  }
  test::write_file(version_json(), R"({"version":"0.50.1","installed_at":"2024-05-01T10:00:00Z"})");
  EXPECT_EQ(test::run_awaitable(status_trivy(cfg)).current_version, "0.50.1");

  std::filesystem::remove(binary());
  // version.json is ignored once the executable is gone, even though the file itself is still
  // valid.
  EXPECT_FALSE(test::run_awaitable(status_trivy(cfg)).current_version) << "not read without an executable";

  // Both rounds must report success and leave no data/trivy; the first also removes the nested
  // cache directories, and the second runs on a directory that no longer exists.
  for (int round = 0; round < 2; ++round) {
    auto removed = test::run_awaitable(remove_trivy(cfg));
    EXPECT_TRUE(removed) << round;
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "trivy"));
  }
}

TEST(TrivyBinary, ReadsTheVersionLineOfTheProbe) {
  // Leading and trailing blanks and a trailing \r are trimmed, a missing space after the colon is
  // accepted, an empty version counts as parsed, and the first "Version:" line wins over the
  // database's later "Version: 2".
  const std::pair<const char*, const char*> cases[] = {
      {"Version: 0.50.1\nVulnerability DB:\n  Version: 2\n", "0.50.1"},
      {"noise\n   Version:    0.49.0  \r\n", "0.49.0"},
      {"Version:", ""},
      {"Version:0.1", "0.1"},
  };
  for (const auto& [text, version] : cases) {
    auto parsed = parse_trivy_version(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, version) << text;
  }
  // The match is case-sensitive: a lowercase "version:" fails, and the error quotes the whole
  // probe text.
  auto lower = parse_trivy_version("version: 0.50.1\nother");
  ASSERT_FALSE(lower);
  EXPECT_EQ(mb::describe(lower.error()), "could not parse version output: version: 0.50.1\nother");
  EXPECT_EQ(mb::error_code(lower.error()), "version_parse_failed");
}

TEST(TrivyBinary, NamesTheAssetOfEachPlatform) {
  // Each name keeps the literal {version} placeholder; Windows gets .zip even though "tar.gz" is
  // passed in, and an unsupported pair yields the sentinel string instead of an error.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"linux", "x86_64", "trivy_{version}_Linux-64bit.tar.gz"},
      {"linux", "aarch64", "trivy_{version}_Linux-ARM64.tar.gz"},
      {"macos", "x86_64", "trivy_{version}_macOS-64bit.tar.gz"},
      {"macos", "aarch64", "trivy_{version}_macOS-ARM64.tar.gz"},
      {"windows", "x86_64", "trivy_{version}_Windows-64bit.zip"},
      {"linux", "armv7", "TRIVY_UNSUPPORTED_PLATFORM"},
  };
  for (const auto& [os, arch, name] : cases) {
    EXPECT_EQ(trivy_asset_for_platform({os, arch, "tar.gz"}), name) << os << " " << arch;
  }
  auto descriptor = trivy_descriptor();
  // Expects the test host to be Linux x86_64; the version passed in is not substituted into the
  // template.
  EXPECT_EQ(descriptor.asset_resolver.resolve(mb::this_platform(), "0.50.1"), "trivy_{version}_Linux-64bit.tar.gz");
  EXPECT_EQ(descriptor.checksums_asset, "trivy_{version}_checksums.txt");
}

// Failed maps to type "error", a missing total becomes null, and the byte \xff, which is not valid
// UTF-8, comes out as the three bytes of U+FFFD.
TEST(TrivyBinary, MapsEachInstallStepOntoTheWireRecord) {
  const std::pair<Item, const char*> cases[] = {
      {p::ResolvingRelease{}, R"({"type":"resolvingRelease"})"},
      {p::DownloadingChecksum{}, R"({"type":"downloadingChecksum"})"},
      {p::Downloading{1024, std::nullopt}, R"({"type":"downloading","bytes":1024,"total":null})"},
      {p::Downloading{1, 2048}, R"({"type":"downloading","bytes":1,"total":2048})"},
      {p::Verifying{}, R"({"type":"verifying"})"},
      {p::Extracting{}, R"({"type":"extracting"})"},
      {p::Installing{}, R"({"type":"installing"})"},
      {p::Completed{"0.50.1", "/d/trivy/trivy"}, R"({"type":"completed","binaryPath":"/d/trivy/trivy","version":"0.50.1"})"},
      {p::Completed{"1", std::string("/d/\xff/trivy")}, "{\"type\":\"completed\",\"binaryPath\":\"/d/\xEF\xBF\xBD/trivy\",\"version\":\"1\"}"},
      {p::Failed{"checksum_mismatch", "m", std::nullopt}, R"({"type":"error","code":"checksum_mismatch","message":"m","details":null})"},
  };
  // Compact JSON strings are compared, so key order and spacing matter as much as the values.
  for (const auto& [item, json] : cases) EXPECT_EQ(ipc::to_compact(adapt_install_progress(item)), json);
}

}  // namespace
}  // namespace kestrelyn::trivy
