// The run's own rules, without an engine: what an empty run writes, the retry window, hosts
// that cannot be reached, unreadable watch rows, and how a cancelled run ends.

#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>
#include <SQLiteCpp/Statement.h>

#include "core/db/baseline.hpp"
#include "core/image_upgrade/runner.hpp"
#include "tests/support/await.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
using namespace kestrelyn;
using namespace kestrelyn::image_upgrade;

// Every host fails to load, except that loading `cancel_on` cancels the run first and then
// waits as a slow host would.
class UnreachableHosts final : public UpgradeHostResolver {
 public:
  // Each call appends host_id to loaded, duplicates kept, so a test can count how often a host was
  // asked for. When host_id equals cancel_on, it cancels the caller's token itself and then awaits
  // that token's cancellation, so the run sees cancellation arrive during a host load.
  asio::awaitable<std::expected<host_resolver::HostResolutionTarget, ImageUpgradeError>> load_host_target(
      std::filesystem::path, db::DaemonDbHandle, std::string host_id, async::CancellationToken token) override {
    loaded.push_back(host_id);
    if (host_id == cancel_on) {
      token.cancel();
      co_await token.cancelled();
    }
    // Every load ends in this error, including a cancelled one, and the run records it per watch
    // as "host: cannot reach <id>".
    co_return std::unexpected(ImageUpgradeError::other("cannot reach " + host_id));
  }
  // No test expects this text in any history row, because every load here fails first.
  asio::awaitable<std::expected<host_resolver::ResolvedHostContext, ImageUpgradeError>> resolve_host_context(
      host_resolver::HostResolutionTarget, async::CancellationToken) override {
    co_return std::unexpected(ImageUpgradeError::other("not reached"));
  }
  // Host ids in call order, which lets tests check that watches sharing a host cause one load.
  std::vector<std::string> loaded;
  // Left empty, it matches none of the host ids the tests use, so no load cancels the run.
  std::string cancel_on;
};

// Fails the test if a notice is attempted, since no watch in these runs can reach a registry.
class NoChannels final : public NoticeDelivery {
 public:
  asio::awaitable<std::expected<ChannelOutcome, ImageUpgradeError>> deliver(std::string, std::string, std::string,
                                                                             async::CancellationToken) override {
    ADD_FAILURE() << "nothing to announce in these runs";
    co_return ChannelOutcome{};
  }
};

// What one run leaves behind: the run's result, every warning handed to the delivery callback, and
// the rows in image_upgrade_checks.
struct Outcome {
  std::expected<RunCounts, ImageUpgradeError> counts;
  std::vector<std::string> warnings;
  std::vector<std::string> history;  // "watch status message", oldest first
};

// Reconciles a fresh database, applies setup_sql on the daemon handle, runs one scheduled run at a
// fixed clock instant and then reads back the check history.
asio::awaitable<Outcome> run(std::filesystem::path path, std::vector<std::string> setup_sql,
                             std::shared_ptr<UnreachableHosts> hosts, async::CancellationToken token) {
  // The schema must exist before setup, since setup_sql writes straight into its tables.
  EXPECT_TRUE(db::reconcile(path).has_value());
  auto opened = co_await db::DaemonDbHandle::open(path);
  EXPECT_TRUE(opened.has_value());
  auto db = std::move(*opened);
  // Statements run in the given order, so an UPDATE in setup_sql can change a row inserted by an
  // earlier INSERT.
  auto setting_up = [setup_sql](SQLite::Database& connection) {
    for (const auto& sql : setup_sql) connection.exec(sql);
  };
  auto set = co_await db.call(std::move(setting_up));
  EXPECT_TRUE(set.has_value()) << (set ? "" : db::describe(set.error()));

  auto executor = co_await asio::this_coro::executor;
  // No test advances this clock, so every checked_at reads 2025-03-01T10:00:00+00:00 and retry
  // windows are compared against that instant.
  auto clock = std::make_shared<test::ManualClock>(executor, *ipc::parse_utc_time("2025-03-01T10:00:00Z"));
  Outcome outcome;
  // hosts and token are shared with the caller, which is how UnreachableHosts can cancel the very
  // run it serves.
  ScheduledRunContext context{path.parent_path(), db, hosts, std::make_shared<RegistryClient>(), clock, token};
  ScheduledRunDelivery delivery{std::make_shared<NoChannels>(),
                                [&outcome](std::string warning) { outcome.warnings.push_back(std::move(warning)); }};
  auto running = run_with_delivery(std::move(context), std::move(delivery));
  outcome.counts = co_await std::move(running);

  // Each row is flattened as "watch_id status message checked_at"; a NULL message becomes empty.
  // Ordering by rowid gives insertion order, oldest first.
  auto reading = [](SQLite::Database& connection) {
    std::vector<std::string> rows;
    SQLite::Statement query(connection,
                            "SELECT watch_id || ' ' || status || ' ' || coalesce(error_message, '') || ' ' || checked_at "
                            "FROM image_upgrade_checks ORDER BY rowid");
    while (query.executeStep()) rows.push_back(query.getColumn(0).getString());
    return rows;
  };
  auto rows = co_await db.call(std::move(reading));
  // A failed read leaves history empty.
  if (rows) outcome.history = *rows;
  co_return outcome;
}

// Builds raw SQL by concatenation; retry_until is spliced in unquoted, so callers pass either NULL
// or a quoted literal such as "'2025-03-01T10:00:01+00:00'".
std::string watch(const std::string& id, const std::string& host, const std::string& created,
                  const std::string& retry_until = "NULL") {
  return "INSERT INTO image_upgrade_watches (id, host_id, image_ref, created_at, retry_after_until) VALUES ('" + id +
         "', '" + host + "', 'registry.example/" + id + ":1', '" + created + "', " + retry_until + ")";
}

// Each call gets its own temporary directory and database; a null hosts is replaced by a resolver
// that cancels nothing.
Outcome run_with(std::vector<std::string> setup_sql, std::shared_ptr<UnreachableHosts> hosts = nullptr,
                 async::CancellationToken token = {}) {
  test::TempDir dir;
  if (!hosts) hosts = std::make_shared<UnreachableHosts>();
  return test::run_awaitable(run(dir / "kestrelyn.db", std::move(setup_sql), hosts, token));
}

TEST(ImageUpgradeRun, NoEnabledWatchWritesNothing) {
  // The settings row is deleted so that any attempt to read default channels would fail; counts of
  // {0, 0} show the run stops before reading them.
  auto outcome = run_with({watch("off", "LOCALHOST", "2025-01-01 00:00:00"),
                           "UPDATE image_upgrade_watches SET enabled = 0",
                           "DELETE FROM image_upgrade_settings"});
  EXPECT_EQ(outcome.counts, (RunCounts{0, 0})) << "the missing channel setting is never read";
  EXPECT_TRUE(outcome.history.empty());
}

// Two watches on "nas" cost one load: loaded lists nas once, yet each of the three watches gets
// its own error row and all three count.
TEST(ImageUpgradeRun, UnreachableHostIsTriedOnceAndEveryWatchRecorded) {
  auto hosts = std::make_shared<UnreachableHosts>();
  auto outcome = run_with({watch("a", "nas", "2025-01-01 00:00:00"), watch("b", "nas", "2025-01-01 00:00:01"),
                           watch("c", "LOCALHOST", "2025-01-01 00:00:02")},
                          hosts);
  EXPECT_EQ(outcome.counts, (RunCounts{3, 0}));
  EXPECT_EQ(hosts->loaded, (std::vector<std::string>{"nas", "LOCALHOST"}));
  EXPECT_EQ(outcome.history, (std::vector<std::string>{
                                 "a error host: cannot reach nas 2025-03-01T10:00:00+00:00",
                                 "b error host: cannot reach nas 2025-03-01T10:00:00+00:00",
                                 "c error host: cannot reach LOCALHOST 2025-03-01T10:00:00+00:00",
                             }));
}

// "later" ends at 10:00:01, one second after the clock, so it is skipped and still writes a row.
// "now" ends exactly at the clock instant and is checked, so a window ending at the clock no
// longer skips.
TEST(ImageUpgradeRun, RetryWindowSkipsUntilItsEnd) {
  auto outcome = run_with({watch("later", "nas", "2025-01-01 00:00:00", "'2025-03-01T10:00:01+00:00'"),
                           watch("now", "nas", "2025-01-01 00:00:01", "'2025-03-01T10:00:00+00:00'")});
  EXPECT_EQ(outcome.counts, (RunCounts{1, 0})) << "a skipped watch is not counted as checked";
  EXPECT_EQ(outcome.history, (std::vector<std::string>{
                                 "later error skipped: retry_after window active 2025-03-01T10:00:00+00:00",
                                 "now error host: cannot reach nas 2025-03-01T10:00:00+00:00",
                             }));
}

// One row the desktop application wrote in a form this daemon cannot read costs that watch only.
TEST(ImageUpgradeRun, UnreadableWatchRowIsSkippedAndTheOthersChecked) {
  // The store rejects 'pending' as a status, so "bad" gets no history row and produces one warning
  // naming it, while "good" is still checked.
  auto outcome = run_with({watch("bad", "nas", "2025-01-01 00:00:00"),
                           "UPDATE image_upgrade_watches SET last_status = 'pending' WHERE id = 'bad'",
                           watch("good", "nas", "2025-01-01 00:00:01")});
  EXPECT_EQ(outcome.counts, (RunCounts{1, 0}));
  ASSERT_EQ(outcome.history.size(), 1u);
  EXPECT_TRUE(outcome.history[0].starts_with("good error host: cannot reach nas")) << outcome.history[0];
  ASSERT_EQ(outcome.warnings.size(), 1u);
  EXPECT_TRUE(outcome.warnings[0].starts_with("image_upgrade watch bad skipped: ")) << outcome.warnings[0];
}

// Three cases. With the token cancelled before the start, the run reports cancelled and writes
// nothing. With cancellation during the first host load, it reports cancelled with no rows. With
// cancellation at "office", after watch a's row was written, it returns counts {1, 0} and keeps
// exactly that one row.
TEST(ImageUpgradeRun, CancellationEndsWithWhatWasRecorded) {
  async::CancellationToken before;
  before.cancel();
  auto untouched = run_with({watch("a", "nas", "2025-01-01 00:00:00")}, nullptr, before);
  EXPECT_EQ(untouched.counts, std::unexpected(ImageUpgradeError::cancelled()));
  EXPECT_TRUE(untouched.history.empty());

  auto first_host = std::make_shared<UnreachableHosts>();
  first_host->cancel_on = "nas";
  auto nothing = run_with({watch("a", "nas", "2025-01-01 00:00:00")}, first_host);
  EXPECT_EQ(nothing.counts, std::unexpected(ImageUpgradeError::cancelled()));
  EXPECT_TRUE(nothing.history.empty());

  auto second_host = std::make_shared<UnreachableHosts>();
  second_host->cancel_on = "office";
  auto partial = run_with({watch("a", "nas", "2025-01-01 00:00:00"), watch("b", "office", "2025-01-01 00:00:01"),
                           watch("c", "nas", "2025-01-01 00:00:02")},
                          second_host);
  EXPECT_EQ(partial.counts, (RunCounts{1, 0})) << "after a write, a cancelled run keeps its counts";
  EXPECT_EQ(partial.history.size(), 1u);
}

}  // namespace
