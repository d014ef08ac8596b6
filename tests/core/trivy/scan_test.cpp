// Scans run the fake trivy (as KESTRELYN_TRIVY_BIN_FOR_TESTS) without an engine: it then reports
// on the image without looking it up.

#include "core/trivy/scan.hpp"

#include <signal.h>

#include <cstdlib>
#include <fstream>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "tests/support/await.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::trivy::scan {
namespace {

namespace asio = boost::asio;
using ipc::TrivyScanStage;

// Marker matching is case-sensitive. When a line holds two markers, the one earlier in the stage
// table wins, so "Detected OS" beats "Detected 3". "Detecting OS" maps to target detection while
// "Detected OS" maps to analyzing. A bare "Detected" matches nothing.
TEST(TrivyScanStages, TheFirstMarkerInTheTableDecides) {
  const std::pair<const char*, TrivyScanStage> cases[] = {
      {"2024-05-01T10:00:00Z INFO Initialize Trivy DB", TrivyScanStage::InitializingDb},
      {"Initializing scan", TrivyScanStage::InitializingDb},
      {"INFO Need to update DB", TrivyScanStage::DownloadingDb},
      {"Downloading DB...", TrivyScanStage::DownloadingDb},
      {"Detecting OS family", TrivyScanStage::DetectingTarget},
      {"Detecting OS: alpine", TrivyScanStage::DetectingTarget},
      {"Detected OS: alpine 3.19", TrivyScanStage::Analyzing},
      {"Vulnerability scanning is enabled", TrivyScanStage::Analyzing},
      {"Detected 3 vulnerabilities", TrivyScanStage::Reporting},
      {"Detected OS: x, Detected 3", TrivyScanStage::Analyzing},
      {"detected os: lower case", TrivyScanStage::Other},
      {"Detected", TrivyScanStage::Other},
      {"", TrivyScanStage::Other},
  };
  for (const auto& [line, stage] : cases) EXPECT_EQ(parse_stage(line), stage) << line;
}

// The repository flag and its value go before the image name only when the value has a non-space
// character. The value is passed as given, spaces included.
TEST(TrivyScanArgs, TheDatabaseRepositoryOnlyWhenItIsNotBlank) {
  const std::vector<std::string> base = {"image", "--format", "json", "--scanners", "vuln", "--image-src", "docker",
                                         "--cache-dir", "/d/trivy/cache"};
  auto with = [&](std::vector<std::string> tail) {
    auto args = base;
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  const std::pair<std::optional<std::string>, std::vector<std::string>> cases[] = {
      {std::nullopt, with({"busybox:latest"})},
      {"", with({"busybox:latest"})},
      {" \t ", with({"busybox:latest"})},
      {" ghcr.io/x/db ", with({"--db-repository", " ghcr.io/x/db ", "busybox:latest"})},
  };
  for (const auto& [repository, args] : cases) {
    EXPECT_EQ(build_scan_args("/d/trivy/cache", "busybox:latest", repository), args) << repository.value_or("<none>");
  }
}

// The registry holds one slot, so a second acquire fails while a reservation or a slot holds it.
// Moving a reservation into a ScanSlot moves the hold as well, so resetting the emptied optional
// leaves the registry busy until the slot's scope ends.
TEST(TrivyScanSlot, OneScanAtATimeUntilItsSlotIsFreed) {
  auto registry = std::make_shared<ScanRegistry>();
  async::CancellationToken first;
  auto reservation = registry->try_acquire_with_token(first);
  ASSERT_TRUE(reservation);
  EXPECT_FALSE(registry->try_acquire_with_token({}));
  {
    ScanSlot slot(std::move(*reservation));
    reservation.reset();
    EXPECT_TRUE(registry->busy()) << "the emptied reservation frees nothing";
  }
  EXPECT_FALSE(registry->busy());
  // A reservation dropped unused frees the slot too.
  registry->try_acquire_with_token({}).reset();
  EXPECT_FALSE(registry->busy());

  async::CancellationToken running;
  auto taken = registry->try_acquire_with_token({});
  // replace_active_token puts the running scan's token in the slot, so cancel_all reaches it.
  // cancel_all also frees the slot even though "taken" is still alive.
  registry->replace_active_token(running);
  registry->cancel_all();
  EXPECT_TRUE(running.is_cancelled());
  EXPECT_FALSE(registry->busy());
}

// Runs one scan and collects the frames it sends through a channel of capacity 256. In the normal
// path the scan is awaited to its end, the local sender is dropped so the source can end, and
// every buffered frame is drained, skipping empty items.
asio::awaitable<std::vector<ipc::TrivyScanFrame>> scan_frames(ScanRequest request, async::CancellationToken token,
                                                              bool cancel_on_first_progress) {
  auto executor = co_await asio::this_coro::executor;
  auto [sender, source] = streaming::make_item_channel<ipc::TrivyScanFrame>(executor, 256);
  std::vector<ipc::TrivyScanFrame> frames;
  if (cancel_on_first_progress) {
    // The scan runs beside the reader, which goes away after the first progress line.
    async::spawn_task(executor, "test.scan", {}, run_scan(std::move(request), std::move(sender), token));
    for (;;) {
      auto item = co_await source->next();
      if (!item || !*item) break;
      frames.push_back(**item);
      token.cancel();
      break;
    }
    co_return frames;
  }
  co_await run_scan(std::move(request), sender, std::move(token));
  { auto drop = std::move(sender); }
  for (;;) {
    auto item = co_await source->next();
    if (!item) break;
    if (*item) frames.push_back(**item);
  }
  co_return frames;
}

class TrivyScanRun : public ::testing::Test {
 protected:
  // Points the scan at the fake trivy and has the fake write its pid and its arguments into the
  // test's directory. Clearing DOCKER_HOST leaves the scan without an engine.
  void SetUp() override {
    ::setenv("KESTRELYN_TRIVY_BIN_FOR_TESTS", test::fake_trivy_binary().c_str(), 1);
    ::unsetenv("DOCKER_HOST");
    ::setenv("FAKE_TRIVY_PID_FILE", (dir / "pid").c_str(), 1);
    ::setenv("FAKE_TRIVY_ARGS_FILE", (dir / "args").c_str(), 1);
  }
  void TearDown() override {
    // FAKE_TRIVY_SCAN_MODE is set per scan, so it is cleared here together with the variables that
    // SetUp sets.
    for (const char* name : {"KESTRELYN_TRIVY_BIN_FOR_TESTS", "FAKE_TRIVY_PID_FILE", "FAKE_TRIVY_ARGS_FILE",
                             "FAKE_TRIVY_SCAN_MODE"}) {
      ::unsetenv(name);
    }
  }
  // Scans a fixed image with the data directory under dir and no database repository. The mode
  // chooses how the fake behaves.
  std::vector<ipc::TrivyScanFrame> scan(std::string mode, std::chrono::steady_clock::duration timeout = kScanTimeout,
                                        bool cancel = false) {
    ::setenv("FAKE_TRIVY_SCAN_MODE", mode.c_str(), 1);
    ScanRequest request{dir / "data", "kestrelyn-test/busybox:latest", std::nullopt, timeout};
    return test::run_awaitable(scan_frames(std::move(request), {}, cancel));
  }
  // Reads the pid the fake wrote, or 0 when the file is missing or empty.
  pid_t scanner_pid() const {
    std::ifstream in(dir / "pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
  // Fresh for each test. Members are built before SetUp runs, so the directory exists when SetUp
  // names files in it.
  test::TempDir dir;
};

std::string compact(const std::vector<ipc::TrivyScanFrame>& frames, std::size_t i) { return ipc::to_compact(frames.at(i)); }

TEST_F(TrivyScanRun, LogLinesBecomeProgressAndTheReportTheResult) {
  auto frames = scan("");
  // Seven log lines become progress frames, each with the stage parse_stage gives and the whole
  // line as its message. The eighth frame carries the decoded report.
  ASSERT_EQ(frames.size(), 8u);
  const std::pair<const char*, const char*> progress[] = {
      {"downloading_db", "Need to update DB"},
      {"downloading_db", "Downloading DB..."},
      {"analyzing", "Vulnerability scanning is enabled"},
      {"analyzing", "Detected OS: busybox 1.35.0"},
      {"other", "Detecting busybox vulnerabilities..."},
      {"other", "Number of language-specific files: 0"},
      {"reporting", "Detected 2 vulnerabilities"},
  };
  for (std::size_t i = 0; i < std::size(progress); ++i) {
    EXPECT_EQ(compact(frames, i), std::string(R"({"kind":"progress","stage":")") + progress[i].first +
                                      R"(","message":"2024-05-01T10:00:00.000Z\tINFO\t)" + progress[i].second + R"("})");
  }
  const auto* result = std::get_if<ipc::TrivyScanResult>(&frames[7].value);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->report["ArtifactName"], "kestrelyn-test/busybox:latest");
  EXPECT_EQ(result->report["Results"][0]["Vulnerabilities"].size(), 2u);
  std::ifstream args(dir / "args");
  std::string all((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
  // The arguments the fake recorded show that the cache directory is trivy/cache under the
  // request's data directory.
  EXPECT_EQ(all, "image\n--format\njson\n--scanners\nvuln\n--image-src\ndocker\n--cache-dir\n" +
                     (dir / "data" / "trivy" / "cache").string() + "\nkestrelyn-test/busybox:latest\n");
  // The database the scanner stored stays for the next scan, which then skips its download.
  auto again = scan("");
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(compact(again, 0), R"({"kind":"progress","stage":"analyzing","message":"2024-05-01T10:00:00.000Z\tINFO\tVulnerability scanning is enabled"})");
}

TEST_F(TrivyScanRun, FailuresEndWithOneErrorRecordAndNoResult) {
  struct Case {
    const char* mode;
    std::string last;
  };
  const Case cases[] = {
      // Its report is printed, but a failed exit discards it.
      {"exit1", R"({"kind":"error","code":"trivy_exit_non_zero","message":"trivy exited with status exit status: 1","details":null})"},
      {"silent", R"({"kind":"error","code":"trivy_output_decode_failed","message":"could not decode trivy stdout as JSON: )"},
  };
  for (const auto& c : cases) {
    // The data directory is removed before each case, so a database stored by one case does not
    // change the log lines of the next.
    std::filesystem::remove_all(dir / "data");
    auto frames = scan(c.mode);
    ASSERT_FALSE(frames.empty()) << c.mode;
    // Every frame before the last must be progress, so no result frame comes before the single
    // error.
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
      EXPECT_TRUE(std::holds_alternative<ipc::TrivyScanProgress>(frames[i].value)) << c.mode << " " << i;
    }
    EXPECT_TRUE(compact(frames, frames.size() - 1).starts_with(c.last)) << c.mode << ": " << compact(frames, frames.size() - 1);
  }
}

TEST_F(TrivyScanRun, AMissingExecutableIsNamed) {
  ::setenv("KESTRELYN_TRIVY_BIN_FOR_TESTS", (dir / "no-trivy").c_str(), 1);
  // A path with no file behind it gives one error frame that names the path, with no progress
  // before it.
  auto frames = scan("");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(compact(frames, 0), R"({"kind":"error","code":"trivy_not_installed","message":"trivy binary not found at )" +
                                    (dir / "no-trivy").string() + R"(","details":null})");
}

TEST_F(TrivyScanRun, AScanThatRunsTooLongIsKilled) {
  // The fake waits for a kill after its first lines: only the limit ends this scan.
  auto frames = scan("hang", std::chrono::milliseconds(300));
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(compact(frames, frames.size() - 1),
            R"({"kind":"error","code":"trivy_timed_out","message":"trivy did not finish within 300ms","details":null})");
  // kill with signal 0 only tests whether the pid exists, so a failure shows the process is gone.
  const pid_t pid = scanner_pid();
  ASSERT_GT(pid, 0);
  EXPECT_NE(::kill(pid, 0), 0) << "the scanner was reaped";
}

TEST_F(TrivyScanRun, CancellingKillsTheScannerAndSendsNothingMore) {
  auto frames = scan("hang", kScanTimeout, true);
  // With cancel set, the helper stops reading after the first progress frame, so exactly one frame
  // is seen. The pid check then shows the scanner process no longer exists.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ipc::TrivyScanProgress>(frames[0].value));
  const pid_t pid = scanner_pid();
  ASSERT_GT(pid, 0);
  EXPECT_NE(::kill(pid, 0), 0) << "the scanner was killed and reaped";
}

}  // namespace
}  // namespace kestrelyn::trivy::scan
