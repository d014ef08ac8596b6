// kestrelyn-daemon as a process: its files, its answers on loopback, and how it ends.

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <sys/stat.h>

#include "core/db/baseline.hpp"
#include "ipc-types/codec/codec.hpp"
#include "ipc-types/protocol/ipc_discovery.hpp"
#include "ipc-types/protocol/ping_response.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/temp_dir.hpp"

namespace ipc = kestrelyn::ipc;
using namespace std::chrono_literals;
using kestrelyn::test::DaemonProcess;
using kestrelyn::test::LoopbackHttp;
using kestrelyn::test::read_file;
using kestrelyn::test::TempDir;

namespace {

// Generous: the sanitizer build starts slowly on a busy machine.
constexpr auto startup_limit = 20s;
// Bounds each wait for a daemon to end: after a signal, for an instance expected to refuse, and
// for one expected to stop on its own. A timeout comes back as an empty optional, which the tests
// assert against.
constexpr auto exit_limit = 20s;

// Masks st_mode with 0777 so only permission bits remain. A regular file created 0600 has an
// st_mode of 0100600, and the mask leaves 0600. A failed stat records a failure naming the path
// and returns the masked bits of a zeroed struct, which is 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Waits up to startup_limit for a discovery file written for this daemon's pid, then parses it. On
// a timeout, the daemon's standard error is attached to the failure. On either failure, a default
// record is returned, so callers carry on with a zero port and an empty token instead of
// dereferencing an empty optional.
ipc::IpcDiscovery started(const DaemonProcess& daemon, const std::filesystem::path& data) {
  auto text = kestrelyn::test::wait_for_discovery_text(data / "daemon-ipc.json", daemon.pid(),
                                                         startup_limit);
  EXPECT_TRUE(text.has_value()) << daemon.stderr_text();
  if (!text) return {};
  auto record = ipc::from_text<ipc::IpcDiscovery>(*text);
  EXPECT_TRUE(record.has_value());
  return record ? *record : ipc::IpcDiscovery{};
}

// The only header form accepted: the scheme with this exact case, one space, and the token with
// nothing after it. The refusal cases vary each of these in turn.
std::vector<std::pair<std::string, std::string>> bearer(const ipc::IpcDiscovery& discovery) {
  return {{"Authorization", "Bearer " + discovery.token}};
}

// Compares content, inode and nanosecond modification time together. Equality fails if the file
// was rewritten in place (mtime changes) or replaced by a rename (inode changes), even when the
// bytes are identical.
struct FileSnapshot {
  std::string content;
  ino_t inode{};
  std::int64_t modified_ns{};
  friend bool operator==(const FileSnapshot&, const FileSnapshot&) = default;
};

// stat runs before read_file. The time becomes nanoseconds since the epoch: tv_sec 5 and tv_nsec 7
// give 5'000'000'007.
FileSnapshot snapshot(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {read_file(path), info.st_ino,
          std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// Opens its own connection and counts rows in the schema-version table. The first test expects 10
// once the daemon has started on a fresh directory.
int forward_versions(const std::filesystem::path& database) {
  SQLite::Database connection(database.string());
  return connection.execAndGet("SELECT count(*) FROM kestrelyn_schema_versions").getInt();
}

}  // namespace

// One daemon in a fresh data directory must do four things. It makes the directory 0700 and each
// file in it 0600. It answers ping only for the exact bearer header. On SIGTERM it exits 0, with
// standard error clean apart from one allowed line. It removes discovery and lock but keeps the
// database.
TEST(DaemonProcess, AnnouncesItselfServesPingAndCleansUpOnSigterm) {
  TempDir dir;
  auto data = dir / "app.kestrelyn";
  auto daemon = DaemonProcess::start(data);
  auto discovery = started(daemon, data);

  EXPECT_EQ(mode_of(data), 0700);
  for (const char* name : {"daemon-ipc.json", "daemon.lock", "kestrelyn.db"})
    EXPECT_EQ(mode_of(data / name), 0600) << name;
  auto text = read_file(data / "daemon-ipc.json");
  // Checks the exact text, not only the parsed record: two-space indentation, with version first
  // and pid second.
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"pid\": ")) << text;
  EXPECT_TRUE(text.ends_with("\n}")) << "pretty JSON without a final line feed";
  // The discovery pid is unsigned 32-bit, so the pid_t is cast before comparing.
  EXPECT_EQ(discovery.pid, static_cast<std::uint32_t>(daemon.pid()));
  EXPECT_NE(discovery.port, 0);
  EXPECT_GE(discovery.token.size(), 32u);
  EXPECT_EQ(discovery.server_kind, "daemon");
  // The lock holds the pid and a line feed, nothing else.
  EXPECT_EQ(read_file(data / "daemon.lock"), std::to_string(daemon.pid()) + "\n");
  EXPECT_EQ(forward_versions(data / "kestrelyn.db"), 10);

  LoopbackHttp client(discovery.port);
  auto ping = client.request("GET", "/_ipc/ping", bearer(discovery));
  ASSERT_EQ(ping.status, 200u);
  EXPECT_EQ(ping.header("Content-Type"), "application/json");
  auto answer = ipc::from_text<ipc::PingResponse>(ping.body);
  ASSERT_TRUE(answer.has_value()) << ping.body;
  EXPECT_EQ(answer->pid, discovery.pid);
  EXPECT_EQ(answer->started_at, discovery.started_at);
  EXPECT_EQ(answer->server_kind, "daemon");
  // Each header differs from the accepted one in a single way: no header, a lower-case scheme, two
  // spaces, a trailing space, or no scheme. Every one must get 401 with an empty body.
  for (const auto& refused : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {},
           {{"Authorization", "bearer " + discovery.token}},
           {{"Authorization", "Bearer  " + discovery.token}},
           {{"Authorization", "Bearer " + discovery.token + " "}},
           {{"Authorization", discovery.token}}}) {
    auto reply = client.request("GET", "/_ipc/ping", refused);
    EXPECT_EQ(reply.status, 401u);
    EXPECT_EQ(reply.body, "");
  }
  // No Authorization header at all, yet the answer is 404 rather than 401, so the unknown route is
  // rejected before the token is checked.
  auto unknown = client.request("GET", "/v1/no-such-route");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, "");

  daemon.send(SIGTERM);
  auto exit = daemon.wait_exit(exit_limit);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->code, 0) << daemon.stderr_text();
  // No engine runs for this daemon's local host: its event watcher may say so, once. Nothing
  // else belongs on standard error.
  auto reports = daemon.stderr_text();
  const std::string unreachable =
      "kestrelyn-daemon: alerts events_worker resolve failed: host=LOCALHOST error=docker: Socket not found: ";
  // Drops only the first line, and only when it begins with the tolerated report. If that report
  // had no line feed, find gives npos, npos + 1 wraps to 0, nothing is erased, and the check below
  // fails.
  if (reports.starts_with(unreachable)) reports.erase(0, reports.find('\n') + 1);
  EXPECT_EQ(reports, "");
  // An orderly shutdown removes the discovery and lock files but never the database.
  EXPECT_FALSE(std::filesystem::exists(data / "daemon-ipc.json"));
  EXPECT_FALSE(std::filesystem::exists(data / "daemon.lock"));
  EXPECT_TRUE(std::filesystem::exists(data / "kestrelyn.db"));
}

// A second daemon on the same directory must exit 1 with exactly one error line. The first one's
// lock and discovery files must keep their content, inode and mtime. The first daemon must still
// answer ping afterwards.
TEST(DaemonProcess, ASecondDaemonRefusesAndLeavesTheFirstOnesFilesAlone) {
  TempDir dir;
  auto first = DaemonProcess::start(dir.path());
  auto discovery = started(first, dir.path());
  auto lock_before = snapshot(dir / "daemon.lock");
  auto discovery_before = snapshot(dir / "daemon-ipc.json");

  auto second = DaemonProcess::start(dir.path());
  auto exit = second.wait_exit(exit_limit);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->code, 1);
  EXPECT_EQ(second.stderr_text(), "Error: kestrelyn daemon already running\n");
  EXPECT_EQ(snapshot(dir / "daemon.lock"), lock_before);
  EXPECT_EQ(snapshot(dir / "daemon-ipc.json"), discovery_before);

  LoopbackHttp client(discovery.port);
  EXPECT_EQ(client.request("GET", "/_ipc/ping", bearer(discovery)).status, 200u);
  // SIGINT must end the daemon with code 0, as SIGTERM does.
  first.send(SIGINT);
  auto first_exit = first.wait_exit(exit_limit);
  ASSERT_TRUE(first_exit.has_value());
  EXPECT_EQ(first_exit->code, 0);
}

// With a 500 ms idle timeout from the environment, the daemon must stop by itself even though it
// received three pings. Requests alone do not keep it alive.
TEST(DaemonProcess, StopsByItselfAfterTheIdleTimeoutEvenWhilePinged) {
  TempDir dir;
  // The sampler and enabled statistics tasks keep a daemon busy; only requests are left here.
  ASSERT_TRUE(kestrelyn::db::reconcile(dir / "kestrelyn.db").has_value());
  {
    SQLite::Database database((dir / "kestrelyn.db").string(), SQLite::OPEN_READWRITE);
    database.exec("UPDATE tasks SET enabled = 0");
  }
  auto daemon = DaemonProcess::start(dir.path(), {"KESTRELYN_DAEMON_IDLE_TIMEOUT_MS=500",
                                                  "KESTRELYN_DAEMON_DISABLE_SAMPLING=1"});
  auto discovery = started(daemon, dir.path());
  {
    LoopbackHttp client(discovery.port);
    // The replies are ignored; only the requests count.
    for (int i = 0; i < 3; ++i) client.request("GET", "/_ipc/ping", bearer(discovery));
  }
  // exit_limit is far longer than 500 ms, so an empty result means the timeout never fired.
  auto exit = daemon.wait_exit(exit_limit);
  ASSERT_TRUE(exit.has_value()) << "still running long after its idle timeout";
  EXPECT_EQ(exit->code, 0) << daemon.stderr_text();
  EXPECT_FALSE(std::filesystem::exists(dir / "daemon-ipc.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "daemon.lock"));
}

// Each unparsable value must stop startup with exit 1 and a message giving the value, then its
// cause, before any lock or discovery file exists. The third value is 2^64, one past the largest
// unsigned 64-bit integer.
TEST(DaemonProcess, AnUnreadableIdleTimeoutStopsTheStartWithItsCause) {
  struct Case {
    std::string value;
    std::string report;
  } cases[] = {
      {"abc", "Error: invalid KESTRELYN_DAEMON_IDLE_TIMEOUT_MS value: abc\n\nCaused by:\n"
              "    invalid digit found in string\n"},
      {"", "Error: invalid KESTRELYN_DAEMON_IDLE_TIMEOUT_MS value: \n\nCaused by:\n"
           "    cannot parse integer from empty string\n"},
      {"18446744073709551616", "Error: invalid KESTRELYN_DAEMON_IDLE_TIMEOUT_MS value: "
                               "18446744073709551616\n\nCaused by:\n"
                               "    number too large to fit in target type\n"},
  };
  // Each case gets a fresh directory, so a file left by one case cannot pass or fail another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TempDir dir;
    auto daemon = DaemonProcess::start(dir.path(), {"KESTRELYN_DAEMON_IDLE_TIMEOUT_MS=" + c.value});
    auto exit = daemon.wait_exit(exit_limit);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->code, 1);
    EXPECT_EQ(daemon.stderr_text(), c.report);
    EXPECT_FALSE(std::filesystem::exists(dir / "daemon.lock"));
    EXPECT_FALSE(std::filesystem::exists(dir / "daemon-ipc.json"));
  }
}

// SIGKILL gives the daemon no chance to clean up, so the lock stays behind. The next start must
// take it over. A row inserted from outside before the kill must survive, and the database must
// pass integrity_check.
TEST(DaemonProcess, AfterKillNineTheNextStartTakesOverAndTheDatabaseIsIntact) {
  TempDir dir;
  auto first = DaemonProcess::start(dir.path());
  started(first, dir.path());
  {
    // Written by another process while the daemon holds the database, as the desktop
    // application does.
    SQLite::Database connection((dir / "kestrelyn.db").string(), SQLite::OPEN_READWRITE);
    connection.exec("INSERT INTO ssh_connections (id, icon, label, username, address, auth_type) "
                    "VALUES ('h1', 'server', 'Lab', 'me', '10.0.0.2', 'key')");
  }
  first.send(SIGKILL);
  auto killed = first.wait_exit(exit_limit);
  ASSERT_TRUE(killed.has_value());
  // The process must have ended by the signal, not by exiting.
  EXPECT_EQ(killed->signal, SIGKILL);
  ASSERT_TRUE(std::filesystem::exists(dir / "daemon.lock")) << "a killed daemon cannot clean up";

  auto second = DaemonProcess::start(dir.path());
  auto discovery = started(second, dir.path());
  EXPECT_EQ(discovery.pid, static_cast<std::uint32_t>(second.pid()));
  // The leftover lock has been rewritten to name the second daemon.
  EXPECT_EQ(read_file(dir / "daemon.lock"), std::to_string(second.pid()) + "\n");
  LoopbackHttp client(discovery.port);
  EXPECT_EQ(client.request("GET", "/_ipc/ping", bearer(discovery)).status, 200u);
  {
    SQLite::Database connection((dir / "kestrelyn.db").string());
    EXPECT_EQ(connection.execAndGet("PRAGMA integrity_check").getString(), "ok");
    EXPECT_EQ(connection.execAndGet("SELECT label FROM ssh_connections WHERE id = 'h1'").getString(),
              "Lab");
  }
  second.send(SIGTERM);
  auto exit = second.wait_exit(exit_limit);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->code, 0);
}

// A lock naming a live process that is not a daemon, together with a stale discovery file, must
// not block startup. The new discovery record must carry a new token.
TEST(DaemonProcess, ALockNamingALiveUnrelatedProcessDoesNotStopTheStart) {
  TempDir dir;
  // This test's own pid: alive, and certainly not a daemon holding the lock.
  std::ofstream(dir / "daemon.lock") << ::getpid() << "\n";
  // A stale record with the token "old"; the check below shows the file was rewritten.
  std::ofstream(dir / "daemon-ipc.json") << "{\"version\":1,\"pid\":1,\"port\":1,\"token\":\"old\",\"startedAt\":\"x\"}";
  auto daemon = DaemonProcess::start(dir.path());
  auto discovery = started(daemon, dir.path());
  EXPECT_NE(discovery.token, "old");
  daemon.send(SIGTERM);
  auto exit = daemon.wait_exit(exit_limit);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->code, 0);
}
