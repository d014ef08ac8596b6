/*
 * Covers the ways resolve_host fails and how each failure is classified. Missing hosts, SSH rows
 * with no credential or with an undecodable one, and bad persist.json settings each map to an
 * error kind and a text prefix. The application database is opened from the data directory's
 * kestrelyn.db on each call, not through the handle given to create, so a broken or replaced file
 * fails every host and a restored one is used again. persist.json is also read afresh on every
 * call.
 */
#include <gtest/gtest.h>

#include "base/text/base64.hpp"
#include "tests/daemon/adapters/adapters_fixture.hpp"

namespace kestrelyn::adapters {
namespace {

using backend_host::DispatchError;
using backend_host::DispatchErrorKind;
using testing::AdaptersFixture;

// Inserts an SSH host with a password auth type and no credential row; the caller adds credentials
// separately.
void insert_ssh(AdaptersFixture& f, const std::string& id) {
  f.exec("INSERT INTO ssh_connections (id, icon, label, username, address, port, auth_type, connection_type) "
         "VALUES ('" + id + "', 'i', 'L', 'me', '127.0.0.1', 22, 'password', 'ssh')");
}

TEST(ResolveHost, FailuresAnswerWithTheirStatusAndText) {
  AdaptersFixture f;
  insert_ssh(f, "ssh-without-credential");
  insert_ssh(f, "ssh-with-credential");
  f.exec("INSERT INTO ssh_credentials (id, connection_id, credential) VALUES ('c1', 'ssh-with-credential', '" +
         base::text::base64_encode("pw") + "')");
  insert_ssh(f, "ssh-bad-credential");
  // This credential value fails to decode, which is reported as an Other error and not as an
  // unknown host.
  f.exec("INSERT INTO ssh_credentials (id, connection_id, credential) VALUES ('c2', 'ssh-bad-credential', 'cHc')");

  // Host ids are matched exactly: "LOCALHOST" takes the local path, while "localhost" is an
  // unknown host. An SSH row with no credential also counts as unknown, and a valid credential
  // gets past decoding only to fail while resolving the remote socket.
  struct Case {
    std::string persist;  // empty: no persist.json
    std::string host;
    DispatchErrorKind kind;
    std::string text;
  } cases[] = {
      {"", "no-such-host", DispatchErrorKind::UnknownHost, "unknown host"},
      {"", "localhost", DispatchErrorKind::UnknownHost, "unknown host"},
      {"", "ssh-without-credential", DispatchErrorKind::UnknownHost, "unknown host"},
      {"", "ssh-bad-credential", DispatchErrorKind::Other, "decode host credential: "},
      {"", "ssh-with-credential", DispatchErrorKind::Other, "docker: resolve remote socket path: "},
      {R"({"localConnectionType":"tcp"})", "LOCALHOST", DispatchErrorKind::Other,
       "tcpAddress is required for local TCP mode"},
      {R"({"localConnectionType":"wsl2"})", "LOCALHOST", DispatchErrorKind::Other,
       "WSL2 connections are only available on Windows"},
      {R"({"localConnectionType":"Socket"})", "LOCALHOST", DispatchErrorKind::Other, "decode local settings: "},
      {R"({"dockerSocketPath":"/nonexistent/d.sock"})", "LOCALHOST", DispatchErrorKind::Other,
       "docker: Socket not found: /nonexistent/d.sock"},
  };
  for (const auto& c : cases) {
    // Each case starts with persist.json removed, and an empty persist string keeps it absent.
    std::filesystem::remove(f.dir / "persist.json");
    if (!c.persist.empty()) f.persist(c.persist);
    auto resolved = f.resolve(c.host);
    ASSERT_FALSE(resolved.has_value()) << c.host << " " << c.persist;
    EXPECT_EQ(resolved.error().kind, c.kind) << describe(resolved.error());
    // Only a prefix is compared, because several messages end with detail from the parser or the
    // connection.
    EXPECT_TRUE(describe(resolved.error()).starts_with(c.text)) << describe(resolved.error());
  }
}

TEST(ResolveHost, AFailingDatabaseIsAnInternalErrorNotAnUnknownHost) {
  AdaptersFixture f;
  f.exec("DROP TABLE ssh_credentials; DROP TABLE ssh_connections");
  auto resolved = f.resolve("some-host");
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error().kind, DispatchErrorKind::Other);
  EXPECT_EQ(describe(resolved.error()), "db: load host connection some-host: no such table: ssh_connections");
  // A missing table is reported with the host id and SQLite's message, and it maps to HTTP 500.
  EXPECT_EQ(backend_host::http_status(resolved.error()), 500);
}

TEST(ResolveHost, ADatabaseThatCannotBeOpenedFailsEveryHost) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "kestrelyn.db");  // a directory where the file should be
  // The handle is opened on other.db, while kestrelyn.db in the data directory is a directory, so
  // the failures below show that resolution opens the database by its path in the data directory.
  auto handle = test::run_awaitable(testing::open_handle(dir / "other.db"));
  ASSERT_TRUE(handle.has_value());
  auto adapters = DaemonAdapters::create(dir.path(), std::move(*handle));
  // The local host fails here as well, so even LOCALHOST opens the database before it reads
  // persist.json.
  for (std::string host : {"LOCALHOST", "x"}) {
    auto resolved = test::run_awaitable(adapters->resolve_host(host, async::CancellationToken{}));
    ASSERT_FALSE(resolved.has_value());
    EXPECT_TRUE(describe(resolved.error()).starts_with("open app db: ")) << describe(resolved.error());
  }
}

TEST(ResolveHost, ADatabaseThatCannotBeOpenedAnymoreFailsEveryHost) {
  AdaptersFixture f;
  f.persist(R"({"localConnectionType":"wsl2"})");
  auto before = f.resolve("LOCALHOST");
  ASSERT_FALSE(before.has_value());
  ASSERT_EQ(describe(before.error()), "WSL2 connections are only available on Windows");

  // The connection of the earlier calls is not what answers: the file is gone from under it.
  std::filesystem::remove(f.database);
  // A directory now stands where the database file was, so every later open fails until it is
  // removed.
  std::filesystem::create_directory(f.database);
  for (std::string host : {"LOCALHOST", "x"}) {
    auto resolved = f.resolve(host);
    ASSERT_FALSE(resolved.has_value());
    EXPECT_TRUE(describe(resolved.error()).starts_with("open app db: ")) << describe(resolved.error());
    EXPECT_EQ(backend_host::http_status(resolved.error()), 500);
  }

  // A database again: a fresh one has no hosts table, which answers as the database's failure.
  std::filesystem::remove(f.database);
  // Once the directory is removed, LOCALHOST gets past the database again and reaches the same
  // settings error as before.
  auto local = f.resolve("LOCALHOST");
  ASSERT_FALSE(local.has_value());
  EXPECT_EQ(describe(local.error()), "WSL2 connections are only available on Windows");
  auto saved = f.resolve("x");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(describe(saved.error()), "db: load host connection x: no such table: ssh_connections");
}

TEST(ResolveHost, EverySettingsChangeIsSeenByTheNextCall) {
  AdaptersFixture f;
  // Rewritten in place with the same length, then removed: each call answers the file as it is.
  struct Step {
    std::optional<std::string> persist;
    std::string text;
  } steps[] = {
      {R"({"localConnectionType":"wsl2"})", "WSL2 connections are only available on Windows"},
      {R"({"localConnectionType":"tcp" })", "tcpAddress is required for local TCP mode"},
      {R"({"localConnectionType":"wsl2"})", "WSL2 connections are only available on Windows"},
      {R"({"dockerSocketPath":"/none/a.sock"})", "docker: Socket not found: /none/a.sock"},
      {R"({"dockerSocketPath":"/none/b.sock"})", "docker: Socket not found: /none/b.sock"},
      {std::nullopt, ""},
  };
  for (const auto& step : steps) {
    if (step.persist) {
      f.persist(*step.persist);
    } else {
      std::filesystem::remove(f.dir / "persist.json");
    }
    auto resolved = f.resolve("LOCALHOST");
    // An empty text marks the step with no persist.json, where the result depends on this
    // machine's default sockets.
    if (step.text.empty()) {
      // No file: the default socket candidates, whatever this machine has at them.
      if (!resolved) { EXPECT_NE(describe(resolved.error()), "docker: Socket not found: /none/b.sock"); }
      continue;
    }
    ASSERT_FALSE(resolved.has_value()) << step.text;
    EXPECT_EQ(describe(resolved.error()), step.text);
  }
}

}  // namespace
}  // namespace kestrelyn::adapters
