#include "core/db/baseline.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Statement.h>
#include <sys/stat.h>

#include "core/db/connection.hpp"
#include "core/db/pragmas.hpp"
#include "tests/support/temp_dir.hpp"

namespace db = kestrelyn::db;
using kestrelyn::test::TempDir;

namespace {

SQLite::Database open_with_pragmas(const std::filesystem::path& path) {
  auto connection = db::open_connection(path);
  EXPECT_TRUE(connection.has_value());
  EXPECT_TRUE(db::apply_required_pragmas(*connection).has_value());
  return std::move(*connection);
}

std::vector<std::string> column_names(SQLite::Database& connection, const std::string& table) {
  std::vector<std::string> names;
  // Ordering by cid returns columns in declaration order, so columns added by later migrations
  // appear at the end of the list.
  SQLite::Statement query(connection, "SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  query.bind(1, table);
  while (query.executeStep()) names.push_back(query.getColumn(0).getString());
  return names;
}

// Each result row becomes one string with columns joined by "|", and SQL NULL is written as
// "NULL". For example, a row (22, NULL) gives "22|NULL", which keeps NULL distinct from an empty
// text value.
std::vector<std::string> rows(SQLite::Database& connection, const std::string& sql) {
  std::vector<std::string> out;
  SQLite::Statement query(connection, sql);
  while (query.executeStep()) {
    std::string line;
    for (int i = 0; i < query.getColumnCount(); ++i) {
      if (i > 0) line += "|";
      line += query.getColumn(i).isNull() ? "NULL" : query.getColumn(i).getString();
    }
    out.push_back(line);
  }
  return out;
}

bool table_exists(SQLite::Database& connection, const std::string& table) {
  return connection.tableExists(table);
}

// "dddd-dd-ddTdd:dd:dd", an optional fraction of 3, 6 or 9 digits, then "+00:00".
bool looks_like_rfc3339_utc(std::string_view text) {
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
  // The shortest accepted text is the 19-character shape plus the 6-character suffix, 25
  // characters in all; anything shorter is rejected before indexing.
  if (text.size() < shape.size() + 6 || !text.ends_with("+00:00")) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                              : text[i] == shape[i];
    if (!ok) return false;
  }
  // The fraction is whatever lies between the shape and the suffix. A 35-character text leaves 10
  // characters, which must be "." followed by 9 digits.
  auto fraction = text.substr(shape.size(), text.size() - shape.size() - 6);
  if (fraction.empty()) return true;
  if (fraction[0] != '.') return false;
  fraction.remove_prefix(1);
  // Only 3, 6 or 9 digits are accepted, so a 4-digit fraction fails even when every character is a
  // digit.
  if (fraction.size() != 3 && fraction.size() != 6 && fraction.size() != 9) return false;
  return std::all_of(fraction.begin(), fraction.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// Reads the whole file in binary mode so byte-for-byte comparison is exact; a missing file yields
// an empty string.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Searches the baseline chain first, then the forward chain, and returns the first migration with
// that version. An unknown version throws std::out_of_range, which fails the calling test.
const db::Migration& migration(std::int64_t version) {
  for (const auto& chain : {db::baseline_migrations(), db::forward_migrations()}) {
    for (const auto& m : chain) {
      if (m.version == version) return m;
    }
  }
  throw std::out_of_range("no such migration");
}

// Keeps the leading run of migrations whose version is at most last, stopping at the first larger
// one, so this relies on the chain being in ascending version order.
std::span<const db::Migration> baseline_through(std::int64_t last) {
  auto all = db::baseline_migrations();
  std::size_t count = 0;
  while (count < all.size() && all[count].version <= last) ++count;
  return all.first(count);
}

// Same prefix rule as baseline_through, applied to the forward chain; forward_through(21) keeps
// every forward migration up to version 21.
std::span<const db::Migration> forward_through(std::int64_t last) {
  auto all = db::forward_migrations();
  std::size_t count = 0;
  while (count < all.size() && all[count].version <= last) ++count;
  return all.first(count);
}

}  // namespace

// Checks the digest against a fixed expected value for "abc", then checks that hex encoding is
// lowercase with two digits per byte, keeping leading zeros (0x0f becomes "0f").
TEST(Digest, Sha384AndHexFollowThePublishedVectors) {
  EXPECT_EQ(db::hex_encode(db::sha384_bytes("abc")),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
            "8086072ba1e7cc2358baeca134c825a7");
  std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(db::hex_encode(bytes), "000fa0ff");
}

TEST(Reconcile, FreshDatabaseReachesTheLatestSchema) {
  TempDir dir;
  // The "nested" directory does not exist yet, so reconcile has to create the parent directory;
  // its mode is checked below.
  auto path = dir / "nested" / "kestrelyn.db";
  auto outcome = db::reconcile(path);
  ASSERT_TRUE(outcome.has_value()) << db::describe(outcome.error());
  EXPECT_TRUE(outcome->unknown_forward_versions.empty());

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Only the permission bits are compared: the database file must be owner read/write only, and
  // its directory owner-only at 0700.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700);

  auto connection = open_with_pragmas(path);
  {
    // The rows must match the baseline chain one-to-one in order. Each description is the
    // migration name, success is 1, the checksum is the SHA-384 of its SQL, and execution_time is
    // 0.
    SQLite::Statement query(connection,
                            "SELECT version, description, success, checksum, execution_time "
                            "FROM _sqlx_migrations ORDER BY version");
    std::size_t index = 0;
    auto chain = db::baseline_migrations();
    while (query.executeStep()) {
      ASSERT_LT(index, chain.size());
      EXPECT_EQ(query.getColumn(0).getInt64(), chain[index].version);
      EXPECT_EQ(query.getColumn(1).getString(), chain[index].name);
      EXPECT_EQ(query.getColumn(2).getInt(), 1);
      auto digest = db::sha384_bytes(chain[index].sql);
      // The blob length is checked with ASSERT before memcmp, so a short checksum stops the test
      // instead of being read past its end.
      ASSERT_EQ(query.getColumn(3).getBytes(), 48);
      EXPECT_EQ(0, std::memcmp(query.getColumn(3).getBlob(), digest.data(), 48));
      EXPECT_EQ(query.getColumn(4).getInt64(), 0);
      ++index;
    }
    // Equality with the chain size, together with the per-row ASSERT_LT, rules out both missing
    // and extra rows.
    EXPECT_EQ(index, chain.size());
  }
  {
    SQLite::Statement query(connection,
                            "SELECT version, description, applied_at, length(checksum) "
                            "FROM kestrelyn_schema_versions ORDER BY version");
    std::vector<std::int64_t> versions;
    while (query.executeStep()) {
      versions.push_back(query.getColumn(0).getInt64());
      // Each forward row's description is checked against the migration found by its own version,
      // and applied_at must be RFC 3339 UTC text.
      EXPECT_EQ(query.getColumn(1).getString(), migration(versions.back()).name);
      EXPECT_TRUE(looks_like_rfc3339_utc(query.getColumn(2).getString()))
          << query.getColumn(2).getString();
      EXPECT_EQ(query.getColumn(3).getInt(), 48);
    }
    // The forward history holds exactly versions 18 through 27, in ascending order.
    EXPECT_EQ(versions, (std::vector<std::int64_t>{18, 19, 20, 21, 22, 23, 24, 25, 26, 27}));
  }

  // Three default tasks are seeded, enabled, with interval schedules given in seconds and empty
  // config.
  EXPECT_EQ(rows(connection, "SELECT id, kind, schedule_json, enabled, config_json FROM tasks ORDER BY id"),
            (std::vector<std::string>{
                "image-upgrade-check-default|image_upgrade_check|{\"kind\":\"interval_seconds\",\"value\":21600}|1|{}",
                "stats-aggregation-default|stats_aggregation|{\"kind\":\"interval_seconds\",\"value\":300}|1|{}",
                "stats-retention-prune-default|stats_retention_prune|{\"kind\":\"interval_seconds\",\"value\":3600}|1|{}",
            }));
  // Two preset alert rules are seeded as builtin (is_builtin 1) but disabled (enabled 0), never
  // fired, with NULL last_fired_at. ORDER BY id DESC puts the restart-loop preset first.
  EXPECT_EQ(rows(connection,
                 "SELECT id, name, kind, scope, target_ids_json, params_json, cooldown_seconds, "
                 "silence_windows_json, severity, channels_json, enabled, is_builtin, fire_count, "
                 "last_fired_at FROM alert_rules ORDER BY id DESC"),
            (std::vector<std::string>{
                "preset-restart-loop|Restart loop|restart_burst|all_containers|[]|"
                "{\"count\":3,\"windowSeconds\":300}|600|[]|warning|[\"system-default\"]|0|1|0|NULL",
                "preset-container-crash|Container crash (non-zero exit)|container_exit_non_zero|"
                "all_containers|[]|{}|300|[]|warning|[\"system-default\"]|0|1|0|NULL",
            }));
  EXPECT_EQ(rows(connection, "SELECT key, value_json FROM image_upgrade_settings"),
            (std::vector<std::string>{"default_channels|[]"}));
  // No template source survives the full chain; the rebuild test below shows the official source
  // being retired.
  EXPECT_TRUE(rows(connection, "SELECT id FROM template_sources").empty());

  // The full ssh_connections column list is compared in declaration order, so any column added or
  // moved by a migration changes this expectation.
  EXPECT_EQ(column_names(connection, "ssh_connections"),
            (std::vector<std::string>{"id", "icon", "label", "username", "address", "port",
                                      "auth_type", "created_at", "updated_at", "socket_path",
                                      "runtime_preference", "host_key_fingerprint",
                                      "host_key_algorithm", "host_key_trusted_at",
                                      "connection_type"}));
  // Only the trailing five alert_rules columns are compared, in declaration order, taken from the
  // end of the list.
  auto alert_columns = column_names(connection, "alert_rules");
  EXPECT_EQ(std::vector<std::string>(alert_columns.end() - 5, alert_columns.end()),
            (std::vector<std::string>{"updated_at", "is_builtin", "last_fired_at",
                                      "last_evaluated_at", "fire_count"}));
  auto template_columns = column_names(connection, "source_templates");
  EXPECT_EQ(std::vector<std::string>(template_columns.end() - 3, template_columns.end()),
            (std::vector<std::string>{"updated_at", "website", "normalizer_version"}));
  for (const char* table :
       {"ssh_credentials", "build_records", "template_folders", "templates", "stack_templates",
        "registries", "registry_credentials", "upgrade_backups", "task_runs", "stats_samples_raw",
        "stats_samples_5m", "notification_channels", "alert_events", "image_upgrade_watches",
        "image_upgrade_checks", "installed_apps", "host_app_settings", "seeded_default_sources",
        "image_scan_results"})
    EXPECT_TRUE(table_exists(connection, table)) << table;
  // The name template_sources_new must not remain as a table after the run.
  EXPECT_FALSE(table_exists(connection, "template_sources_new"));

  // Defaults and constraints the hosts code relies on.
  connection.exec("INSERT INTO ssh_connections (id, icon, label, username, address, auth_type) "
                  "VALUES ('h1', 'i', 'l', 'u', 'a', 'key')");
  // Only the required columns were given, so these values are the schema defaults: port 22, the
  // default socket path, runtime preference auto and connection type ssh.
  EXPECT_EQ(rows(connection, "SELECT port, socket_path, runtime_preference, connection_type "
                             "FROM ssh_connections"),
            (std::vector<std::string>{"22|/var/run/docker.sock|auto|ssh"}));
  // A connection_type outside the values the schema allows makes the insert throw.
  EXPECT_THROW(connection.exec("INSERT INTO ssh_connections (id, icon, label, username, address, "
                               "auth_type, connection_type) VALUES ('h2', 'i', 'l', 'u', 'a', "
                               "'key', 'telnet')"),
               SQLite::Exception);
  EXPECT_THROW(connection.exec("INSERT INTO ssh_credentials (id, connection_id, credential) "
                               "VALUES ('c1', 'missing', 'x')"),
               SQLite::Exception);
}

TEST(Reconcile, SecondStartWritesNothing) {
  TempDir dir;
  auto path = dir / "kestrelyn.db";
  ASSERT_TRUE(db::reconcile(path).has_value());
  auto before = file_bytes(path);
  // A non-empty snapshot ensures the equality below compares a real database, not two failed
  // reads.
  ASSERT_FALSE(before.empty());
  auto again = db::reconcile(path);
  ASSERT_TRUE(again.has_value()) << db::describe(again.error());
  EXPECT_EQ(file_bytes(path), before);
  // No -wal file remains once reconcile returns, so its writes are already in the main file that
  // file_bytes compared.
  EXPECT_FALSE(std::filesystem::exists(dir / "kestrelyn.db-wal"));
}

TEST(Reconcile, RefusesARecordedHistoryThatDisagrees) {
  // Produces the hex text of a migration's expected checksum as it appears in refusal messages.
  auto hex_of = [](std::int64_t version) {
    return db::hex_encode(db::sha384_bytes(migration(version).sql));
  };
  // With migrate_first false, the tamper SQL runs on an empty file before any reconcile. With
  // true, it edits history written by a successful reconcile. expected is the exact text describe
  // gives the refusal.
  struct Case {
    const char* name;
    bool migrate_first;
    std::string tamper;
    std::string expected;
  } cases[] = {
      {"dirty baseline row", false,
       "CREATE TABLE _sqlx_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL, "
       "installed_on TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL, success BOOLEAN NOT NULL, "
       "checksum BLOB NOT NULL, execution_time BIGINT NOT NULL);"
       "INSERT INTO _sqlx_migrations VALUES (4, 'x', CURRENT_TIMESTAMP, 0, "
       "X'" + hex_of(4) + "', 0);",
       "dirty sqlx migration row at version 4 (add_socket_path_to_ssh_connections)"},
      {"short checksum is checked before success", false,
       "CREATE TABLE _sqlx_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL, "
       "installed_on TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL, success BOOLEAN NOT NULL, "
       "checksum BLOB NOT NULL, execution_time BIGINT NOT NULL);"
       "INSERT INTO _sqlx_migrations VALUES (5, 'x', CURRENT_TIMESTAMP, 0, zeroblob(32), 0);",
       "checksum length for version 5 is 32, expected 48"},
      {"changed baseline checksum", true,
       "UPDATE _sqlx_migrations SET checksum = X'" + std::string(96, 'a') + "' WHERE version = 13;",
       "checksum mismatch for version 13: expected " + hex_of(13) + ", got " + std::string(96, 'a')},
      {"changed forward checksum", true,
       "UPDATE kestrelyn_schema_versions SET checksum = X'" + std::string(96, '0') +
           "' WHERE version = 22;",
       "checksum mismatch for version 22: expected " + hex_of(22) + ", got " + std::string(96, '0')},
      {"short forward checksum", true,
       "UPDATE kestrelyn_schema_versions SET checksum = zeroblob(47) WHERE version = 27;",
       "checksum length for version 27 is 47, expected 48"},
  };
  for (const auto& c : cases) {
    // Names the failing case in assertion output, since every case shares the same assertions.
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir / "kestrelyn.db";
    if (c.migrate_first) {
      ASSERT_TRUE(db::reconcile(path).has_value());
    }
    {
      // The inner scope closes the tampering connection before reconcile reopens the file.
      auto connection = open_with_pragmas(path);
      connection.exec(c.tamper);
    }
    auto outcome = db::reconcile(path);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(db::describe(outcome.error()), c.expected);
    if (!c.migrate_first) {
      // The refused run keeps nothing: version 1 was applied inside the same transaction.
      auto connection = open_with_pragmas(path);
      EXPECT_FALSE(table_exists(connection, "ssh_connections"));
      // Only the planted history row remains; nothing the refused run wrote to _sqlx_migrations
      // was kept.
      EXPECT_EQ(rows(connection, "SELECT count(*) FROM _sqlx_migrations"),
                (std::vector<std::string>{"1"}));
    }
  }
}

TEST(Reconcile, ANewerProgramsVersionsAreReportedAndTolerated) {
  TempDir dir;
  auto path = dir / "kestrelyn.db";
  ASSERT_TRUE(db::reconcile(path).has_value());
  {
    auto connection = open_with_pragmas(path);
    // Versions 29 and 28 are unknown to this program and carry all-zero checksums, yet reconcile
    // still succeeds. It reports them in ascending order, {28, 29}, regardless of insertion order.
    connection.exec("INSERT INTO kestrelyn_schema_versions VALUES (29, 'later', 'x', zeroblob(48));"
                    "INSERT INTO kestrelyn_schema_versions VALUES (28, 'later', 'x', zeroblob(48));");
  }
  auto outcome = db::reconcile(path);
  ASSERT_TRUE(outcome.has_value()) << db::describe(outcome.error());
  EXPECT_EQ(outcome->unknown_forward_versions, (std::vector<std::int64_t>{28, 29}));
}

TEST(ForwardMigrations, AFailingStatementRollsBackTheForwardRunOnly) {
  TempDir dir;
  auto connection = open_with_pragmas(dir / "kestrelyn.db");
  ASSERT_TRUE(db::apply_baseline_migrations(connection, db::baseline_migrations()).has_value());
  // Versions up to 21 are kept as they are, and version 22 is replaced with SQL that fails because
  // its table does not exist.
  std::vector<db::Migration> chain(forward_through(21).begin(), forward_through(21).end());
  chain.push_back({22, "drop_template_source_format_check", "ALTER TABLE no_such_table ADD x TEXT;"});
  auto outcome = db::apply_forward_migrations(connection, chain);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, db::BaselineErrorKind::Sqlite);
  EXPECT_EQ(db::describe(outcome.error()), "no such table: no_such_table");
  // Zero forward rows means versions 18 to 21, which succeeded before the failure, were rolled
  // back with it.
  EXPECT_EQ(rows(connection, "SELECT count(*) FROM kestrelyn_schema_versions"),
            (std::vector<std::string>{"0"}));
  // template_sources is absent again after the rollback.
  EXPECT_FALSE(table_exists(connection, "template_sources"));
  // All 15 baseline rows survive, since the earlier apply_baseline_migrations call committed them
  // before the forward run began.
  EXPECT_EQ(rows(connection, "SELECT count(*) FROM _sqlx_migrations"),
            (std::vector<std::string>{"15"}));
}

TEST(ForwardMigrations, RebuildingTemplateSourcesKeepsCatalogueRowsAndLinks) {
  TempDir dir;
  auto connection = open_with_pragmas(dir / "kestrelyn.db");
  ASSERT_TRUE(db::apply_baseline_migrations(connection, db::baseline_migrations()).has_value());
  // Stopping at version 21 leaves the table in its pre-rebuild form so rows can be planted in it.
  ASSERT_TRUE(db::apply_forward_migrations(connection, forward_through(21)).has_value());
  // Plants an external source with two templates, one under it and one under the official source,
  // and three installed apps linked to ext, to official and to nothing. Both sources then get an
  // etag and last_modified.
  connection.exec(R"sql(
    INSERT INTO template_sources (id, name, kind, url, format)
        VALUES ('ext', 'External', 'external', 'https://example.test/t.json', 'portainer-v2');
    INSERT INTO source_templates (id, source_id, external_id, kind, name, config_json, raw_json,
                                  content_hash, website)
        VALUES ('t1', 'ext', 'e1', 'container', 'One', '{}', '{}', 'h1', 'https://one.test'),
               ('t2', 'official', 'e2', 'stack', 'Two', '{}', '{}', 'h2', NULL);
    INSERT INTO installed_apps (id, host_id, project_name, template_source_id,
        template_external_id, template_name, template_content_hash, rendered_compose_hash,
        compose_yaml, override_yaml, env_json, config_json)
        VALUES ('a1', 'LOCALHOST', 'p1', 'ext', 'e1', 'One', 'h', 'r', 'y', 'o', '{}', '{}'),
               ('a2', 'LOCALHOST', 'p2', 'official', 'e2', 'Two', 'h', 'r', 'y', 'o', '{}', '{}'),
               ('a3', 'LOCALHOST', 'p3', NULL, 'e3', 'Three', 'h', 'r', 'y', 'o', '{}', '{}');
    UPDATE template_sources SET etag = 'W/"1"', last_modified = 'yesterday';
  )sql");
  // The whole chain is passed although versions up to 21 are already recorded, and the run must
  // succeed on top of them.
  auto outcome = db::apply_forward_migrations(connection, db::forward_migrations());
  ASSERT_TRUE(outcome.has_value()) << db::describe(outcome.error());

  // The official source is retired afterwards, and its catalogue rows with it.
  EXPECT_EQ(rows(connection, "SELECT id, website, normalizer_version FROM source_templates"),
            (std::vector<std::string>{"t1|https://one.test|0"}));
  // a2 loses its link to the retired source instead of being deleted, and a3 stays unlinked.
  EXPECT_EQ(rows(connection, "SELECT id, template_source_id FROM installed_apps ORDER BY id"),
            (std::vector<std::string>{"a1|ext", "a2|NULL", "a3|NULL"}));
  // The rebuild leaves etag and last_modified NULL on the surviving source.
  EXPECT_EQ(rows(connection, "SELECT id, etag, last_modified FROM template_sources"),
            (std::vector<std::string>{"ext|NULL|NULL"}));
  // An arbitrary format string is now accepted by the rebuilt table.
  connection.exec("INSERT INTO template_sources (id, name, kind, url, format) "
                  "VALUES ('new', 'New', 'external', 'https://example.test', 'another-format')");
  EXPECT_FALSE(table_exists(connection, "_bak_links"));
  // Cascades still point at the rebuilt table.
  connection.exec("DELETE FROM template_sources WHERE id = 'ext'");
  EXPECT_TRUE(rows(connection, "SELECT id FROM source_templates").empty());
  EXPECT_EQ(rows(connection, "SELECT template_source_id FROM installed_apps WHERE id = 'a1'"),
            (std::vector<std::string>{"NULL"}));
}

TEST(BaselineMigrations, LegacyNotificationCooldownsAreRaisedOnlyWhenUnset) {
  TempDir dir;
  auto connection = open_with_pragmas(dir / "kestrelyn.db");
  // Applies baseline migrations only up to version 16 so rows can be planted before the later
  // baseline migrations run over them.
  ASSERT_TRUE(db::apply_baseline_migrations(connection, baseline_through(16)).has_value());
  connection.exec(R"sql(
    INSERT INTO alert_rules (id, name, kind, scope, target_ids_json, params_json, cooldown_seconds,
                             severity, channels_json)
    VALUES ('legacy-notification:container_exit_non_zero', 'n', 'k', 's', '[]', '{}', 0, 'w', '[]'),
           ('legacy-notification:health_unhealthy', 'n', 'k', 's', '[]', '{}', 45, 'w', '[]'),
           ('custom', 'n', 'k', 's', '[]', '{}', -1, 'w', '[]');
  )sql");
  // Running the full chain applies only the remaining baseline versions to the planted rows.
  ASSERT_TRUE(db::apply_baseline_migrations(connection, db::baseline_migrations()).has_value());
  // The is_builtin = 0 filter excludes the seeded presets. Only the legacy row with cooldown 0 is
  // raised, to 300; the legacy row with 45 is kept; the custom row keeps -1 because it lacks the
  // legacy prefix.
  EXPECT_EQ(rows(connection, "SELECT id, cooldown_seconds FROM alert_rules WHERE is_builtin = 0 "
                             "ORDER BY id"),
            (std::vector<std::string>{"custom|-1", "legacy-notification:container_exit_non_zero|300",
                                      "legacy-notification:health_unhealthy|45"}));
}
