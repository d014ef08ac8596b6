// The trivy procedures and streams of the real daemon, with a release service of the test's own
// on loopback HTTPS (trusted through SSL_CERT_FILE, found through KESTRELYN_RELEASE_API_URL) and
// the fake trivy as the tool it publishes.

#include <optional>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <thread>

#include "tests/support/json_lines.hpp"
#include "tests/e2e/cli_harness.hpp"
#include "tests/e2e/dispatch_daemon.hpp"
#include "tests/support/fake_release_server.hpp"
#include "tests/support/fixtures.hpp"

namespace kestrelyn::test {
namespace {

using nlohmann::json;

// Reads the whole file as bytes. A file that cannot be opened yields an empty string.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The frames of a whole stream answer, one JSON value per line.
// The payload tags of the data frames, downloads folded into one, then the last frame's type.
std::vector<std::string> install_story(const std::vector<json>& frames) {
  // Builds a story from the frames. For example, data tags resolvingRelease, downloading,
  // downloading, verifying followed by an end frame give resolvingRelease, downloading, verifying,
  // <end>.
  std::vector<std::string> story;
  for (const auto& frame : frames) {
    // Only data frames contribute payload tags; other frame types are skipped here.
    if (frame["type"] != "data") continue;
    std::string tag = frame["payload"]["type"];
    // Repeats of "downloading" are folded because their count depends on how the download is
    // chunked. Other repeated tags are kept.
    if (!story.empty() && story.back() == tag && tag == "downloading") continue;
    story.push_back(tag);
  }
  // The last frame's type is wrapped in angle brackets so it cannot be mistaken for a payload tag.
  // No frames give an empty story.
  if (!frames.empty()) story.push_back("<" + frames.back()["type"].get<std::string>() + ">");
  return story;
}

// daemon_'s initialiser uses releases_ and writes the CA file into scratch_, so both must be
// declared above it.
class TrivyDaemon : public ::testing::Test {
 protected:
  TempDir scratch_{"kr"};
  FakeReleaseServer releases_;
  DispatchDaemon daemon_{{"KESTRELYN_RELEASE_API_URL=" + releases_.base_url(),
                          "SSL_CERT_FILE=" + releases_.write_ca_file(scratch_.path()).string()}};

  std::filesystem::path trivy_dir() const { return daemon_.data().path() / "trivy"; }
  // The default body sends empty, unconfirmed params. The body is parsed even when the status
  // check fails.
  json call(const std::string& name, const std::string& body = R"({"params":{},"confirm":false})") const {
    auto reply = daemon_.post("/v1/call/" + name, body);
    EXPECT_EQ(reply.status, 200u) << name << ": " << reply.body;
    return json::parse(reply.body);
  }
  // Wraps params into an unconfirmed call body and splits the streamed answer into one JSON value
  // per line.
  std::vector<json> stream(const std::string& route, const std::string& params) const {
    auto reply = daemon_.post(route, R"({"confirm":false,"params":)" + params + "}");
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return json_lines_of(reply.body);
  }
};

TEST_F(TrivyDaemon, InstallsUpdatesAndRemovesTrivyFromTheReleaseService) {
  // Compared as dumped text, so key order and explicit nulls are part of the expectation.
  EXPECT_EQ(call("trivy_status").dump(),
            R"({"currentVersion":null,"hasUpdate":false,"installPath":null,"installed":false,"latestVersion":null})");

  publish_trivy_release(releases_, "0.50.1");
  // The request names the tag "v0.50.1", while the completed payload reports the bare version
  // "0.50.1".
  auto frames = stream("/v1/trivy/install:stream", R"({"version":"v0.50.1"})");
  const std::vector<std::string> installed = {"resolvingRelease", "downloadingChecksum", "downloading", "verifying",
                                              "extracting", "installing", "completed", "<end>"};
  EXPECT_EQ(install_story(frames), installed);
  // The last frame is the end frame, so frames[size - 2] is the final data frame.
  const auto& completed = frames[frames.size() - 2]["payload"];
  EXPECT_EQ(completed["binaryPath"], (trivy_dir() / "trivy").string());
  EXPECT_EQ(completed["version"], "0.50.1");
  // seq numbers run from 0 with no gap, one per frame.
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i]["seq"], i);

  struct stat info {};
  ASSERT_EQ(::stat((trivy_dir() / "trivy").c_str(), &info), 0);
  // Masking with 07777 keeps the setuid, setgid and sticky bits too, so the mode must be exactly
  // 0755.
  EXPECT_EQ(info.st_mode & 07777, 0755);
  // version.json must have two-space indentation, the bare version and an installed_at timestamp.
  EXPECT_TRUE(std::regex_match(read(trivy_dir() / "version.json"),
                               std::regex(R"(\{\n  "version": "0\.50\.1",\n  "installed_at": "[0-9T:.Z+-]+"\n\})")))
      << read(trivy_dir() / "version.json");
  EXPECT_EQ(call("trivy_status").dump(),
            R"({"currentVersion":"0.50.1","hasUpdate":false,"installPath":")" + (trivy_dir() / "trivy").string() +
                R"(","installed":true,"latestVersion":null})");

  // An update whose download does not match its checksum list changes nothing.
  const auto before = read(trivy_dir() / "trivy");
  const auto version_before = read(trivy_dir() / "version.json");
  // A listed digest of 64 zeros makes the checksum list disagree with the archive the service
  // serves.
  publish_trivy_release(releases_, "0.51.0", {.listed_digest = std::string(64, '0')});
  frames = stream("/v1/trivy/update:stream", "{}");
  const std::vector<std::string> refused = {"resolvingRelease", "downloadingChecksum", "downloading", "verifying",
                                            "error", "<end>"};
  EXPECT_EQ(install_story(frames), refused);
  const auto& error = frames[frames.size() - 2]["payload"];
  EXPECT_EQ(error["code"], "checksum_mismatch");
  EXPECT_TRUE(error["message"].get<std::string>().starts_with(
      "checksum mismatch for trivy_0.51.0_Linux-64bit.tar.gz: expected " + std::string(64, '0') + ", got "))
      << error;
  EXPECT_TRUE(error["details"].is_null());
  // The failed update left the binary and version.json byte for byte as they were.
  EXPECT_EQ(read(trivy_dir() / "trivy"), before);
  EXPECT_EQ(read(trivy_dir() / "version.json"), version_before);
  EXPECT_EQ(call("trivy_status")["currentVersion"], "0.50.1");

  // A good release replaces it.
  publish_trivy_release(releases_, "0.51.0");
  frames = stream("/v1/trivy/update:stream", "{}");
  EXPECT_EQ(frames[frames.size() - 2]["payload"]["version"], "0.51.0");
  EXPECT_EQ(call("trivy_status")["currentVersion"], "0.51.0");

  // Without confirm the removal is refused with 400, and the binary stays.
  auto unconfirmed = daemon_.post("/v1/call/trivy_remove", R"({"params":{},"confirm":false})");
  EXPECT_EQ(unconfirmed.status, 400u);
  EXPECT_TRUE(std::filesystem::exists(trivy_dir() / "trivy"));
  // A confirmed removal deletes the whole trivy directory. Repeating it also answers null.
  EXPECT_EQ(call("trivy_remove", R"({"params":{},"confirm":true})"), json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(trivy_dir()));
  EXPECT_EQ(call("trivy_remove", R"({"params":{},"confirm":true})"), json(nullptr));
  EXPECT_FALSE(call("trivy_status")["installed"].get<bool>());
}

TEST_F(TrivyDaemon, InstallFailuresArriveAsAnErrorRecordBeforeTheEnd) {
  auto frames = stream("/v1/trivy/install:stream", R"({"version":"9.9.9"})");
  const std::vector<std::string> story = {"resolvingRelease", "error", "<end>"};
  EXPECT_EQ(install_story(frames), story);
  // frames[0] is resolvingRelease, so frames[1] carries the error for the unpublished version.
  EXPECT_EQ(frames[1]["payload"].dump(),
            R"({"code":"release_not_found","details":null,"message":"github release v9.9.9 not found for aquasecurity/trivy","type":"error"})");
  EXPECT_FALSE(std::filesystem::exists(trivy_dir() / "trivy"));
}

constexpr const char* kImage = "kestrelyn-test/busybox:latest";

// A daemon that reaches the fixture engine and whose fake trivy scans as `mode` says.
class TrivyScanDaemon {
 public:
  // Members are built in declaration order (scratch_, releases_, daemon_), so daemon_'s
  // initialiser can use the other two. The daemon reaches the fixture engine through DOCKER_HOST.
  // The fake scanner takes its behaviour from the mode and writes its pid to scanner.pid.
  explicit TrivyScanDaemon(const std::string& mode)
      : daemon_({"KESTRELYN_RELEASE_API_URL=" + releases_.base_url(),
                 "SSL_CERT_FILE=" + releases_.write_ca_file(scratch_.path()).string(),
                 "DOCKER_HOST=" + docker_fixture().host, "FAKE_TRIVY_SCAN_MODE=" + mode,
                 "FAKE_TRIVY_PID_FILE=" + (scratch_ / "scanner.pid").string()}) {}

  void install() {
    publish_trivy_release(releases_, "0.50.1");
    // A null version installs the latest published release.
    auto reply = daemon_.post("/v1/trivy/install:stream", R"({"confirm":false,"params":{"version":null}})");
    ASSERT_EQ(reply.status, 200u);
    auto frames = json_lines_of(reply.body);
    ASSERT_GE(frames.size(), 2u);
    ASSERT_EQ(frames[frames.size() - 2]["payload"]["type"], "completed") << reply.body;
  }
  std::string scan_body(const std::string& image) const {
    // The image is dumped as a JSON string, so quotes and backslashes in it are escaped.
    return R"({"confirm":false,"params":{"image":)" + json(image).dump() + R"(,"dbRepository":null}})";
  }
  // Gives 0 when no scanner has written the pid file, since extraction leaves pid at 0.
  pid_t scanner_pid() const {
    std::ifstream in(scratch_ / "scanner.pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  TempDir scratch_{"ks"};
  FakeReleaseServer releases_;
  DispatchDaemon daemon_;
};

TEST(TrivyScanE2e, ScansTheEnginesImageWithProgressAndAResult) {
  REQUIRE_FIXTURE("docker");
  TrivyScanDaemon d("");
  // Refused before anything runs.
  auto missing = d.daemon_.post("/v1/trivy/scan:stream", d.scan_body(kImage));
  // Before install, a scan is refused with 412.
  EXPECT_EQ(missing.status, 412u);
  EXPECT_EQ(missing.body, R"({"error":{"code":"trivy_not_installed","message":"trivy is not installed"}})");
  d.install();
  // Image names beginning with "-" are refused with 400. No pid file appears, so no scanner ran
  // for them.
  for (const char* option_like : {"-h", "--config=/etc/passwd"}) {
    auto refused = d.daemon_.post("/v1/trivy/scan:stream", d.scan_body(option_like));
    EXPECT_EQ(refused.status, 400u) << option_like;
    EXPECT_EQ(refused.body, R"({"error":"bad request: image must not start with \"-\""})") << option_like;
  }
  EXPECT_EQ(d.scanner_pid(), 0) << "no scanner ran for a refused request";

  auto reply = d.daemon_.post("/v1/trivy/scan:stream", d.scan_body(kImage));
  ASSERT_EQ(reply.status, 200u) << reply.body;
  auto frames = json_lines_of(reply.body);
  ASSERT_GE(frames.size(), 3u) << reply.body;
  std::vector<std::string> stages;
  // Every frame but the last two must be progress. The i + 2 < size form never subtracts from an
  // unsigned size.
  for (std::size_t i = 0; i + 2 < frames.size(); ++i) {
    ASSERT_EQ(frames[i]["payload"]["kind"], "progress") << frames[i];
    stages.push_back(frames[i]["payload"]["stage"]);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"downloading_db", "downloading_db", "analyzing", "analyzing", "other",
                                              "other", "reporting"}));
  const auto& result = frames[frames.size() - 2]["payload"];
  ASSERT_EQ(result["kind"], "result");
  EXPECT_EQ(result["report"]["ArtifactName"], kImage);
  const auto& tags = result["report"]["Metadata"]["RepoTags"];
  EXPECT_NE(std::find(tags.begin(), tags.end(), json(kImage)), tags.end()) << "the scanner saw the engine's image: " << tags;
  EXPECT_EQ(frames.back()["type"], "end");

  // An image the engine does not have: the scanner fails, and its stderr arrived as progress.
  reply = d.daemon_.post("/v1/trivy/scan:stream", d.scan_body("kestrelyn-test/absent:latest"));
  frames = json_lines_of(reply.body);
  ASSERT_GE(frames.size(), 2u);
  // frames[size - 2] is the error payload. frames[size - 3] is the last progress frame, which
  // carries the scanner's stderr.
  EXPECT_EQ(frames[frames.size() - 2]["payload"].dump(),
            R"({"code":"trivy_exit_non_zero","details":null,"kind":"error","message":"trivy exited with status exit status: 1"})");
  EXPECT_EQ(frames[frames.size() - 3]["payload"]["message"].get<std::string>().find("unable to find the specified image") !=
                std::string::npos,
            true);
}

TEST(TrivyScanE2e, OneScanAtATimeAndAClientThatLeavesKillsIt) {
  REQUIRE_FIXTURE("docker");
  using namespace std::chrono_literals;
  // In "hang" mode the fake scanner keeps running, so the scan stays open until the client leaves.
  TrivyScanDaemon d("hang");
  d.install();
  {
    LoopbackHttp first(d.daemon_.port());
    auto headers = d.daemon_.bearer({{"Content-Type", "application/json"}});
    ASSERT_EQ(first.start_streaming("POST", "/v1/trivy/scan:stream", headers, d.scan_body(kImage)), 200u);
    // Wait for the scanner's first log line: it runs now.
    std::string seen;
    // Reads chunks until a progress frame arrives. That proves the scanner has started and written
    // its pid.
    while (seen.find("\"kind\":\"progress\"") == std::string::npos) {
      auto chunk = first.next_chunk();
      ASSERT_TRUE(chunk) << seen;
      seen += *chunk;
    }
    auto second = d.daemon_.post("/v1/trivy/scan:stream", d.scan_body(kImage));
    EXPECT_EQ(second.status, 409u);
    EXPECT_EQ(second.body, R"({"error":{"code":"trivy_scan_in_progress","message":"a trivy scan is already running"}})");
    const pid_t pid = d.scanner_pid();
    ASSERT_GT(pid, 0);
    // kill with signal 0 only checks that the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "the first scan was not disturbed";
    first.disconnect();
    // The daemon kills the scanner once it sees the client gone.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_NE(::kill(pid, 0), 0) << "scanner " << pid << " still runs";
  }
  // The slot is free again once the killed scan is reaped.
  const pid_t killed = d.scanner_pid();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  unsigned status = 409;
  std::optional<LoopbackHttp> next;
  // A new connection is made for each attempt; emplace replaces the previous one. The loop retries
  // every 20 ms while the answer is 409, for up to 20 s.
  while (status == 409 && std::chrono::steady_clock::now() < deadline) {
    next.emplace(d.daemon_.port());
    auto headers = d.daemon_.bearer({{"Content-Type", "application/json"}});
    status = next->start_streaming("POST", "/v1/trivy/scan:stream", headers, d.scan_body(kImage));
    if (status == 409) std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(status, 200u);
  // The test's daemon dies by SIGKILL, which would orphan this hanging scanner: end it the way a
  // user would, by leaving, and see it gone before the daemon is.
  std::string seen;
  while (seen.find("\"kind\":\"progress\"") == std::string::npos) {
    auto chunk = next->next_chunk();
    ASSERT_TRUE(chunk) << seen;
    seen += *chunk;
  }
  const pid_t third = d.scanner_pid();
  ASSERT_GT(third, 0);
  // A pid different from the killed one shows a fresh scanner holds the slot.
  ASSERT_NE(third, killed);
  next->disconnect();
  const auto gone_by = std::chrono::steady_clock::now() + 20s;
  while (::kill(third, 0) == 0 && std::chrono::steady_clock::now() < gone_by) std::this_thread::sleep_for(20ms);
  EXPECT_NE(::kill(third, 0), 0) << "scanner " << third << " still runs";
}

// The client's trivy commands against a daemon it starts itself.
TEST(TrivyCli, StatusInstallScanAndRemovePrintAsTheCommandsSay) {
  REQUIRE_FIXTURE("docker");
  TempDir scratch("kt");
  FakeReleaseServer releases;
  publish_trivy_release(releases, "0.50.1");
  CliHome home;
  auto options = home.options({{"KESTRELYN_RELEASE_API_URL", releases.base_url()},
                               {"SSL_CERT_FILE", releases.write_ca_file(scratch.path()).string()},
                               {"DOCKER_HOST", docker_fixture().host}});
  // DOCKER_HOST is taken out of the variables the run unsets, so the engine address given above
  // reaches the commands.
  std::erase(options.unset_env, std::string("DOCKER_HOST"));
  auto run = [&](std::vector<std::string> args) { return home.run(std::move(args), options); };
  const auto binary = (home.data_dir() / "trivy" / "trivy").string();

  auto status = run({"trivy", "status"});
  ASSERT_TRUE(status.ok()) << status.describe();
  // Without --pretty, status prints the same compact JSON as the procedure, followed by a newline.
  EXPECT_EQ(status.out, R"({"currentVersion":null,"hasUpdate":false,"installPath":null,"installed":false,"latestVersion":null})"
                        "\n");
  status = run({"trivy", "status", "--pretty"});
  EXPECT_EQ(status.out, "Installed:    false\nUpdate avail: false\n");

  auto install = run({"trivy", "install"});
  ASSERT_TRUE(install.ok()) << install.describe();
  EXPECT_EQ(install.out, "installed " + binary + " (0.50.1)\n");
  // Progress goes to stderr, one line per stage. The downloading line may repeat any number of
  // times.
  EXPECT_TRUE(std::regex_match(install.err, std::regex("resolving trivy release\n"
                                                       "downloading trivy checksum\n"
                                                       "(downloading trivy [0-9]+/[0-9]+ bytes\n)+"
                                                       "verifying trivy checksum\n"
                                                       "extracting trivy\n"
                                                       "installing trivy\n")))
      << install.err;
  // With --json, every event goes to stdout as a JSON line, and stderr stays empty.
  install = run({"trivy", "install", "--version", "0.50.1", "--json"});
  ASSERT_TRUE(install.ok()) << install.describe();
  EXPECT_TRUE(install.out.starts_with("{\"type\":\"resolvingRelease\"}\n{\"type\":\"downloadingChecksum\"}\n"))
      << install.out;
  EXPECT_TRUE(install.out.ends_with("{\"type\":\"completed\",\"binaryPath\":\"" + binary + "\",\"version\":\"0.50.1\"}\n"))
      << install.out;
  EXPECT_EQ(install.err, "");
  status = run({"trivy", "status", "--pretty"});
  EXPECT_EQ(status.out, "Installed:    true\nVersion:      0.50.1\nUpdate avail: false\nInstall path: " + binary + "\n");

  auto scan = run({"trivy", "scan", kImage});
  ASSERT_TRUE(scan.ok()) << scan.describe();
  EXPECT_EQ(scan.err, "");
  auto lines = json_lines_of(scan.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front()["kind"], "progress");
  EXPECT_EQ(lines.back()["kind"], "result");
  EXPECT_EQ(lines.back()["report"]["ArtifactName"], kImage);

  scan = run({"trivy", "scan", kImage, "--pretty"});
  ASSERT_TRUE(scan.ok()) << scan.describe();
  const std::string target = std::string(kImage) + " (busybox 1.35.0)";
  // Columns are padded to fixed widths: 48 for the target, 10 for severity and 32 for the ID, each
  // followed by one space.
  auto row = [&](const std::string& severity, const std::string& id) {
    std::string text = target;
    text.resize(48, ' ');
    std::string sev = severity;
    sev.resize(10, ' ');
    std::string cve = id;
    cve.resize(32, ' ');
    return text + " " + sev + " " + cve + " busybox                  1.35.0-r17\n";
  };
  std::string header = "TARGET";
  header.resize(48, ' ');
  header += " SEVERITY   ID                               PACKAGE                  VERSION\n";
  EXPECT_EQ(scan.out, header + row("CRITICAL", "CVE-2022-48174") + row("MEDIUM", "CVE-2023-42363") +
                          "\nTotal vulnerabilities: 2\n");
  // The scanner's log lines reach stderr prefixed with their stage in brackets.
  EXPECT_NE(scan.err.find("[analyzing] 2024-05-01T10:00:00.000Z\tINFO\tVulnerability scanning is enabled\n"),
            std::string::npos)
      << scan.err;

  auto failed = run({"trivy", "scan", "kestrelyn-test/absent:latest"});
  EXPECT_EQ(failed.exit_code, 1) << failed.describe();
  // A failed scan exits with 1, and its last stderr line is the error without details.
  EXPECT_TRUE(failed.err.ends_with(
      R"({"code":"trivy_exit_non_zero","message":"trivy exited with status exit status: 1"})"
      "\n"))
      << failed.err;

  auto refused = run({"trivy", "remove"});
  EXPECT_EQ(refused.exit_code, 1);
  // Removal requires the global --yes, given before the subcommand. Without it the binary stays.
  EXPECT_EQ(refused.err, R"({"code":"other_error","message":"trivy remove requires --yes"})" "\n");
  EXPECT_TRUE(std::filesystem::exists(binary));
  auto removed = run({"--yes", "trivy", "remove"});
  ASSERT_TRUE(removed.ok()) << removed.describe();
  EXPECT_EQ(removed.out, "trivy removed\n");
  EXPECT_FALSE(std::filesystem::exists(binary));
}

}  // namespace
}  // namespace kestrelyn::test
