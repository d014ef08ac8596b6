#pragma once
// A migrated database behind the real database thread, a clock moved by hand and a sink that
// keeps the diagnostics, for the alert paths' tests.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <SQLiteCpp/Statement.h>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>

#include "core/alerts/diagnostics.hpp"
#include "core/alerts/repository.hpp"
#include "core/db/baseline.hpp"
#include "core/db/db_handle.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/support/await.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::test {

inline ipc::UtcTime utc(const std::string& text) {
  auto parsed = ipc::parse_utc_time(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(ipc::UtcTime{});
}

// Diagnostics as "event | fields" lines, safe to fill from any thread.
struct Diagnostics {
  std::mutex mutex;
  std::vector<std::string> lines;

  alerts::DiagnosticSink sink() {
    return [this](std::string_view event, std::string_view fields) {
      std::lock_guard lock(mutex);
      lines.push_back(std::string(event) + " | " + std::string(fields));
    };
  }

  std::vector<std::string> starting_with(const std::string& event) {
    std::lock_guard lock(mutex);
    std::vector<std::string> found;
    for (const auto& line : lines) {
      if (line.starts_with(event + " | ")) found.push_back(line);
    }
    return found;
  }
};

// The handle the code under test uses, and a second connection of the test's own to the same
// file, so a test sets rows up and looks at them without awaiting.
struct AlertBench {
  // Only the clock's own signals live here; each test step runs on an io_context of its own.
  boost::asio::io_context io;
  TempDir dir;
  std::optional<db::DaemonDbHandle> db;
  std::optional<SQLite::Database> direct;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<Diagnostics> diagnostics = std::make_shared<Diagnostics>();

  void exec(const std::string& sql) { direct->exec(sql); }

  // The first column of the first row as text; "<null>" or "<no row>" otherwise.
  std::string value(const std::string& sql) {
    SQLite::Statement query(*direct, sql);
    if (!query.executeStep()) return "<no row>";
    if (query.getColumn(0).isNull()) return "<null>";
    return query.getColumn(0).getString();
  }

  std::string rule_column(const std::string& column, const std::string& rule_id) {
    return value("SELECT " + column + " FROM alert_rules WHERE id = '" + rule_id + "'");
  }

  // Saves a rule through the store and gives its id.
  std::string rule(const std::string& input_json) {
    auto input = ipc::from_text<ipc::UpsertAlertRuleInput>(input_json);
    EXPECT_TRUE(input) << input_json << ": " << (input ? "" : input.error());
    auto saved = alerts::upsert_rule(*direct, input.value_or(ipc::UpsertAlertRuleInput{}));
    EXPECT_TRUE(saved) << input_json << ": " << (saved ? "" : describe(saved.error()));
    return saved ? saved->id : std::string();
  }

  // "host context delivered" of each event of the rule, oldest first.
  std::vector<std::string> events_of(const std::string& rule_id) {
    SQLite::Statement query(*direct,
                            "SELECT host_id, context_json, delivered_channels_json FROM alert_events "
                            "WHERE rule_id = ?1 ORDER BY triggered_at");
    query.bind(1, rule_id);
    std::vector<std::string> rows;
    while (query.executeStep()) {
      rows.push_back(query.getColumn(0).getString() + " " + query.getColumn(1).getString() + " " +
                     query.getColumn(2).getString());
    }
    return rows;
  }
};

// An optional: the futures of run_awaitable need a default-constructible value.
inline boost::asio::awaitable<std::optional<db::DaemonDbHandle>> open_db_handle(std::filesystem::path path) {
  auto opened = co_await db::DaemonDbHandle::open(path);
  if (!opened) co_return std::nullopt;
  co_return std::move(*opened);
}

// The bench at 2025-03-01T10:00:00Z (a Saturday), its database migrated and opened.
inline std::unique_ptr<AlertBench> open_alert_bench() {
  auto bench = std::make_unique<AlertBench>();
  auto path = bench->dir / "kestrelyn.db";
  EXPECT_TRUE(db::reconcile(path).has_value());
  bench->db = run_awaitable(open_db_handle(path));
  EXPECT_TRUE(bench->db.has_value());
  bench->direct.emplace(path.string(), SQLite::OPEN_READWRITE);
  bench->direct->setBusyTimeout(5000);
  bench->clock = std::make_shared<ManualClock>(bench->io.get_executor(), utc("2025-03-01T10:00:00Z"));
  return bench;
}

}  // namespace kestrelyn::test
