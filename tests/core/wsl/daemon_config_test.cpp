// The engine's daemon.json through a runner of the tests' own that keeps the file in memory:
// reading, the checked write, the apply with its restart and rollback, and the log tail.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/text/base64.hpp"
#include "core/wsl/daemon_config.hpp"
#include "tests/core/wsl/scripted_runner.hpp"
#include "tests/support/await.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace wsl = kestrelyn::wsl;
namespace ipc = kestrelyn::ipc;
using kestrelyn::test::run_awaitable;
using kestrelyn::test::TempDir;
using namespace kestrelyn::test::wsl_fake;
using ipc::Json;
using Outcome = ipc::WslApplyDaemonConfigOutcome;
using namespace std::chrono_literals;

// /etc/docker/daemon.json of a fake distribution, moved by the same command lines as the real one.
struct DistroFiles {
  // Each handler locks this before touching the members below; the tests read and set those
  // members directly between calls.
  std::mutex mutex;
  // Contents of daemon.json, or nullopt while the file does not exist.
  std::optional<std::string> config;
  // What the last cp command copied; it is left unchanged when there was no file to copy.
  std::optional<std::string> backup;
  // Text handed back for the tail command the runtime uses to fetch the engine's log.
  std::string log;
  // When false, the base64 write command still reports success but leaves config untouched, like a
  // transfer that never arrives.
  bool transfer_works = true;
  // An engine that refuses to start while its configuration holds this text.
  std::string poison = "\"poison\"";

  // Registers one handler per command prefix matched by inside(), so the runtime's read, mkdir,
  // backup, write, read-back, delete and log commands all act on these members; the spawn hook
  // starts the fake engine on the requested port unless config contains poison.
  void install(FakeHost& host) {
    host.runner->on(inside("sh -c echo WSL_OK"), [this](const std::string&) {
      std::lock_guard hold(mutex);
      // The reader expects the WSL_OK marker first, then MISSING or EXISTS followed by the
      // content.
      if (!config) return ok("WSL_OK\nMISSING\n");
      auto content = *config;
      while (content.ends_with('\n')) content.pop_back();  // as $(cat ...) strips them
      return ok("WSL_OK\nEXISTS\n" + content + "\n");
    });
    host.runner->on(inside("mkdir -p /etc/docker"), ok());
    host.runner->on(inside("sh -c cp /etc/docker/daemon.json"), [this](const std::string&) {
      std::lock_guard hold(mutex);
      if (config) backup = config;
      return ok();
    });
    // The new content arrives base64-encoded between the first pair of single quotes; when
    // decoding fails, "?" is stored, which is not valid JSON and so fails any later read-back
    // check.
    host.runner->on(inside("sh -c echo '"), [this](const std::string& command) {
      std::lock_guard hold(mutex);
      const auto start = command.find('\'') + 1;
      const auto encoded = command.substr(start, command.find('\'', start) - start);
      if (transfer_works) config = kestrelyn::base::text::base64_decode(encoded).value_or("?");
      return ok();
    });
    host.runner->on(inside("cat /etc/docker/daemon.json"), [this](const std::string&) {
      std::lock_guard hold(mutex);
      return config ? ok(*config) : failed("", "No such file");
    });
    host.runner->on(inside("rm -f /etc/docker/daemon.json"), [this](const std::string&) {
      std::lock_guard hold(mutex);
      config.reset();
      return ok();
    });
    host.runner->on(inside("sh -c tail -20"), [this](const std::string&) {
      std::lock_guard hold(mutex);
      return ok(log);
    });
    // The poison check runs under the lock, but the engine is started after the lock is released.
    host.runner->on_spawn([this, &host](std::uint16_t port) -> std::optional<kestrelyn::error::CoreError> {
      {
        std::lock_guard hold(mutex);
        if (config && config->find(poison) != std::string::npos) {
          return kestrelyn::error::CoreError::other("dockerd refused its configuration");
        }
      }
      host.start_engine(port);
      return std::nullopt;
    });
  }
};

// Drives the coroutine on a caller-owned io_context one handler at a time, checking the future
// every 50 ms, so several runtime calls in one test can share one context. A context that ran out
// of work counts as stopped and would return at once, so it is restarted before each turn.
template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> work) {
  auto future = asio::co_spawn(io, std::move(work), asio::use_future);
  while (future.wait_for(0s) != std::future_status::ready) {
    if (io.stopped()) io.restart();
    io.run_one_for(50ms);
  }
  return future.get();
}

// Absent or whitespace-only text reads as an empty object without being corrupt. Any single JSON
// value counts, even an array or a string, while truncated text or two values in a row read as
// corrupt with an empty object. In every row raw is kept exactly as given.
TEST(WslDaemonConfig, FromRawText) {
  const struct {
    std::optional<std::string> raw;
    Json config;
    bool corrupt;
  } rows[] = {
      {std::nullopt, Json::object(), false},
      {"", Json::object(), false},
      {"  \n\t", Json::object(), false},
      {"[1,2]\n", Json::parse("[1,2]"), false},
      {" {\"debug\": true}\n", Json::parse(R"({"debug":true})"), false},
      {"\"text\"", Json("text"), false},
      {"{\"debug\": tru", Json::object(), true},
      {"{} {}", Json::object(), true},
  };
  for (const auto& row : rows) {
    const auto read = wsl::read_daemon_config_from_raw(row.raw);
    EXPECT_EQ(read.config, row.config) << row.raw.value_or("(none)");
    EXPECT_EQ(read.raw, row.raw);
    EXPECT_EQ(read.corrupt, row.corrupt) << row.raw.value_or("(none)");
  }
}

// The answer must start exactly with WSL_OK: a leading space or a failing exit status both mean
// the distribution is unavailable. EXISTS content loses its leading spaces and keeps one newline,
// an unknown marker reads as no file, and a refused runner's own error text passes through
// unchanged.
TEST(WslDaemonConfig, ReadingTheDistributionsAnswer) {
  TempDir scratch("kw");
  const struct {
    const char* name;
    OutputResult answer;
    std::optional<std::string> raw;  // "!" + text: that error
  } rows[] = {
      {"missing", ok("WSL_OK\nMISSING\n"), std::nullopt},
      {"present", ok("WSL_OK\nEXISTS\n  {\"a\":1}\n"), "{\"a\":1}\n"},
      {"unexpected marker", ok("WSL_OK\nSOMETHING\n"), std::nullopt},
      {"unreadable", ok("WSL_OK\nCAT_FAILED\n"), "!daemon.json exists but could not be read"},
      {"space before the marker", ok(" WSL_OK\nMISSING\n"), "!WSL2 distro is not available"},
      {"failure status", failed("WSL_OK\nMISSING\n"), "!WSL2 distro is not available"},
      {"runner refused", refused("unsupported"), "!unsupported"},
  };
  for (const auto& row : rows) {
    FakeHost host;
    host.runner->on(inside("sh -c echo WSL_OK"), row.answer);
    auto read = run_awaitable(wsl::read_daemon_config(wsl::WslRuntime::with_runner(quick_config(scratch.path()), host.runner)));
    if (row.raw && row.raw->starts_with('!')) {
      ASSERT_FALSE(read) << row.name;
      EXPECT_EQ(text_of(read.error()), row.raw->substr(1)) << row.name;
    } else {
      ASSERT_TRUE(read) << row.name;
      EXPECT_EQ(read->raw, row.raw) << row.name;
    }
  }
}

TEST(WslDaemonConfig, WriteChecksTheFileByItsValue) {
  TempDir scratch("kw");
  FakeHost host;
  DistroFiles files;
  files.install(host);
  auto runtime = wsl::WslRuntime::with_runner(quick_config(scratch.path()), host.runner);

  // The second write shows that each write first copies the current file aside, so backup holds
  // the first text.
  ASSERT_TRUE(run_awaitable(wsl::write_daemon_config(runtime, "{\"b\": 2, \"a\": 1.0}")));
  EXPECT_EQ(files.config, "{\"b\": 2, \"a\": 1.0}");
  ASSERT_TRUE(run_awaitable(wsl::write_daemon_config(runtime, "{\"debug\":true}")));
  EXPECT_EQ(files.backup, "{\"b\": 2, \"a\": 1.0}");

  // The text lands in the file before the check rejects it.
  auto invalid = run_awaitable(wsl::write_daemon_config(runtime, "{"));
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(text_of(invalid.error()).starts_with("written daemon config is invalid: ")) << text_of(invalid.error());
  EXPECT_EQ(files.config, "{");

  // With transfers lost, the file still holds "{" from the rejected write, so the read-back does
  // not parse. Once a valid but different file is in place the mismatch itself is reported, and
  // with no file at all the read-back fails.
  files.transfer_works = false;
  auto stale = run_awaitable(wsl::write_daemon_config(runtime, "{\"debug\":false}"));
  ASSERT_FALSE(stale);
  EXPECT_TRUE(text_of(stale.error()).starts_with("read-back daemon config is invalid: ")) << text_of(stale.error());
  files.config = "{\"debug\":true}";
  auto differs = run_awaitable(wsl::write_daemon_config(runtime, "{\"debug\":false}"));
  ASSERT_FALSE(differs);
  EXPECT_EQ(text_of(differs.error()), "daemon.json content does not match what was written");
  files.config.reset();
  auto gone = run_awaitable(wsl::write_daemon_config(runtime, "{}"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(text_of(gone.error()), "Failed to read back daemon.json after write");
}

// ensure_dockerd_running starts the engine first so apply has a port to restart on; both calls
// share one io_context through run_on.
TEST(WslDaemonConfig, ApplyRestartsTheEngineOnItsPort) {
  TempDir scratch("kw");
  FakeHost host;
  DistroFiles files;
  files.install(host);
  asio::io_context io;
  auto runtime = wsl::WslRuntime::with_runner(quick_config(scratch.path()), host.runner);
  auto port = run_on(io, runtime.ensure_dockerd_running());
  ASSERT_TRUE(port);

  auto applied = run_on(io, runtime.apply_daemon_config("{\"debug\": true}"));
  ASSERT_TRUE(applied) << text_of(applied.error());
  EXPECT_EQ(applied->outcome, Outcome::Applied);
  // A successful apply carries no log tail.
  EXPECT_EQ(applied->dockerd_log_tail, std::nullopt);
  EXPECT_TRUE(applied->status.healthy);
  EXPECT_EQ(applied->status.port, *port);
  EXPECT_EQ(files.config, "{\"debug\": true}");

  // Rejected by the engine: the original goes back and the engine comes up again.
  files.log = "level=info msg=starting\nlevel=fatal msg=\"bad config\"\n";
  // The poison text makes the fake engine refuse to start. The original, captured through the
  // marker read and so ending in one newline, is written back as that text and the engine
  // restarted. backup holds the rejected text because the restore's own write copied the file
  // before replacing it, and the log tail comes back without its final newline.
  auto rolled = run_on(io, runtime.apply_daemon_config("{\"x\": \"poison\"}"));
  ASSERT_TRUE(rolled);
  EXPECT_EQ(rolled->outcome, Outcome::RolledBack);
  EXPECT_EQ(rolled->dockerd_log_tail, "level=info msg=starting\nlevel=fatal msg=\"bad config\"");
  EXPECT_EQ(files.config, "{\"debug\": true}\n");
  EXPECT_EQ(files.backup, "{\"x\": \"poison\"}");
  EXPECT_TRUE(rolled->status.healthy);

  // Text that is not JSON is refused with an InvalidParam error whose text starts with the
  // invalid-param prefix.
  auto not_json = run_on(io, runtime.apply_daemon_config("{"));
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().kind, kestrelyn::error::CoreErrorKind::InvalidParam);
  EXPECT_TRUE(text_of(not_json.error()).starts_with("invalid param: daemon config must be valid JSON: "));
}

TEST(WslDaemonConfig, ApplyWithoutARunningEngineRollsBackAndSaysWhatIsLeft) {
  TempDir scratch("kw");
  struct Row {
    const char* name;
    std::optional<std::string> original;
    Outcome outcome;
    std::optional<std::string> left;
  };
  // Without a known port both restarts fail. The original is put back as its text, so even a
  // corrupt or blank one is intact afterwards.
  const Row rows[] = {
      {"no file", std::nullopt, Outcome::RollbackFailedOriginalIntact, std::nullopt},
      {"json", "{\"a\": 1}", Outcome::RollbackFailedOriginalIntact, "{\"a\": 1}\n"},
      {"corrupt", "{\"a\": ", Outcome::RollbackFailedOriginalIntact, "{\"a\": \n"},
      {"blank", "  \n", Outcome::RollbackFailedOriginalIntact, ""},
  };
  // A fresh host and fake files for each row, so no row inherits a running engine or another row's
  // file. Whatever the original was, it ends up restored: no file stays absent, the JSON and
  // corrupt ones return with one trailing newline, and the blank one comes back empty. After both
  // restarts fail the daemon is reported Idle.
  for (const auto& row : rows) {
    FakeHost host;
    DistroFiles files;
    files.install(host);
    files.config = row.original;
    auto runtime = wsl::WslRuntime::with_runner(quick_config(scratch.path()), host.runner);
    auto applied = run_awaitable(runtime.apply_daemon_config("{\"debug\": true}"));
    ASSERT_TRUE(applied) << row.name << ": " << text_of(applied.error());
    EXPECT_EQ(applied->outcome, row.outcome) << row.name;
    EXPECT_EQ(files.config, row.left) << row.name;
    // An empty log: the restart's own error stands in for it.
    EXPECT_EQ(applied->dockerd_log_tail, "Docker daemon is not running") << row.name;
    EXPECT_EQ(applied->status.daemon_state, ipc::WslDaemonState::Idle) << row.name;
  }
}

TEST(WslDaemonConfig, ARestoreThatFailsIsLostAndAFailedWriteIsRolledBack) {
  TempDir scratch("kw");
  {
    FakeHost host;
    DistroFiles files;
    files.install(host);
    files.config = "{\"a\": 1}";
    int transfers = 0;
    // Registered after install, this handler replaces the write command's handler, as later
    // registrations take over.
    host.runner->on(inside("sh -c echo '"), [&files, &transfers](const std::string&) {
      std::lock_guard hold(files.mutex);
      // Only the first transfer lands; the restore's is lost on its way.
      if (++transfers == 1) files.config = "{\"debug\": true}";
      return ok();
    });
    auto runtime = wsl::WslRuntime::with_runner(quick_config(scratch.path()), host.runner);
    // No engine was started, so the restart fails and a rollback follows; since the restore's
    // transfer is lost, the read-back still finds the new text and the original counts as lost.
    auto applied = run_awaitable(runtime.apply_daemon_config("{\"debug\": true}"));
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->outcome, Outcome::RollbackFailedOriginalLost);
  }
  {
    // The write's check fails after the file was replaced: the original goes back, and the
    // error says so.
    FakeHost host;
    DistroFiles files;
    files.install(host);
    files.config = "{\"a\": 1}";
    int transfers = 0;
    // Decoding happens on every call, but its result is used only from the second transfer on.
    host.runner->on(inside("sh -c echo '"), [&files, &transfers](const std::string& command) {
      std::lock_guard hold(files.mutex);
      const auto start = command.find('\'') + 1;
      const auto decoded = kestrelyn::base::text::base64_decode(command.substr(start, command.find('\'', start) - start));
      // The first transfer is garbled on its way; the restore's arrives.
      files.config = ++transfers == 1 ? std::string("{\"debug\": tr") : decoded.value_or("?");
      return ok();
    });
    auto runtime = wsl::WslRuntime::with_runner(quick_config(scratch.path()), host.runner);
    auto applied = run_awaitable(runtime.apply_daemon_config("{\"debug\": true}"));
    ASSERT_FALSE(applied);
    EXPECT_TRUE(text_of(applied.error()).starts_with("read-back daemon config is invalid: ")) << text_of(applied.error());
    EXPECT_TRUE(text_of(applied.error()).ends_with("; the original daemon.json was restored")) << text_of(applied.error());
    // The restored original returns with the one trailing newline the marker read gave it.
    EXPECT_EQ(files.config, "{\"a\": 1}\n");
  }
}

TEST(WslDaemonConfig, LogTailKeepsTwentyLinesAndSixteenKibibytes) {
  std::string log;
  for (int i = 1; i <= 25; ++i) log += "line " + std::to_string(i) + "\r\n";
  const auto tail = wsl::trim_log_tail(log);
  EXPECT_TRUE(tail.starts_with("line 6\nline 7\n"));
  EXPECT_TRUE(tail.ends_with("line 25"));

  // One long line of three-byte characters: the cut falls inside one, which goes whole.
  std::string wide;
  // 7000 three-byte characters make 21000 bytes; the last 16384 begin at offset 4616, the third
  // byte of a character, so that character is dropped and 16383 bytes (5461 characters) remain.
  for (int i = 0; i < 7000; ++i) wide += "\xE2\x82\xAC";
  const auto cut = wsl::trim_log_tail(wide);
  EXPECT_EQ(cut.size(), 16383u);
  EXPECT_EQ(cut.substr(0, 3), "\xE2\x82\xAC");
  // With 16387 bytes the window starts at offset 3, a character boundary, so all 16384 bytes stay
  // even though the last character is cut short; only the start of the window is adjusted.
  EXPECT_EQ(wsl::trim_log_tail(wide.substr(0, 16384 + 3)).size(), 16384u);
  EXPECT_EQ(wsl::trim_log_tail(""), "");
}

}  // namespace
