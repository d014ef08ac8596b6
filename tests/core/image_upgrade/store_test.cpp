// The watch and check store against a migrated kestrelyn.db: what loads, what is skipped,
// which stored login a reference gets, and what a check and a notice write.

#include <string>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "core/db/baseline.hpp"
#include "core/db/connection.hpp"
#include "core/db/pragmas.hpp"
#include "core/image_upgrade/store.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace kestrelyn::image_upgrade;
using namespace std::chrono_literals;

// Fails the test if text is rejected or parses to no value, and then returns a default TimePoint
// so the test can go on.
TimePoint at(const std::string& text) {
  auto parsed = store::parse_db_datetime(text);
  EXPECT_TRUE(parsed && *parsed) << text;
  return parsed && *parsed ? **parsed : TimePoint{};
}

// dir is declared before connection, so the temporary directory exists when the member initializer
// opens the database inside it.
struct StoreDatabase {
  kestrelyn::test::TempDir dir;
  SQLite::Database connection = open(dir / "kestrelyn.db");

  static SQLite::Database open(const std::filesystem::path& path) {
    EXPECT_TRUE(kestrelyn::db::reconcile(path).has_value());
    auto opened = kestrelyn::db::open_connection(path);
    EXPECT_TRUE(opened.has_value());
    EXPECT_TRUE(kestrelyn::db::apply_required_pragmas(*opened).has_value());
    return std::move(*opened);
  }

  // Inserts a watch on host LOCALHOST with bound values. An optional extra column is bound as text
  // at ?5, which lets a test store a raw value the loader must then parse.
  void watch(const std::string& id, const std::string& image, const std::string& created_at, bool enabled = true,
             const std::string& extra_column = {}, const std::string& extra_value = {}) {
    std::string columns = "id, host_id, image_ref, enabled, created_at";
    std::string values = "?1, 'LOCALHOST', ?2, ?3, ?4";
    if (!extra_column.empty()) {
      columns += ", " + extra_column;
      values += ", ?5";
    }
    SQLite::Statement insert(connection, "INSERT INTO image_upgrade_watches (" + columns + ") VALUES (" + values + ")");
    insert.bind(1, id);
    insert.bind(2, image);
    insert.bind(3, enabled ? 1 : 0);
    insert.bind(4, created_at);
    if (!extra_column.empty()) insert.bind(5, extra_value);
    insert.exec();
  }

  // The registry's name is its id. With a user given, it adds one login row with id "<id>-login"
  // and a fixed credential value.
  void registry(const std::string& id, const std::string& type, const std::string& url, const std::string& user = {}) {
    SQLite::Statement insert(connection, "INSERT INTO registries (id, name, type, url) VALUES (?1, ?1, ?2, ?3)");
    insert.bind(1, id);
    insert.bind(2, type);
    insert.bind(3, url);
    insert.exec();
    if (user.empty()) return;
    SQLite::Statement login(connection,
                            "INSERT INTO registry_credentials (id, registry_id, username, credential) "
                            "VALUES (?1 || '-login', ?1, ?2, 'c2VjcmV0')");
    login.bind(1, id);
    login.bind(2, user);
    login.exec();
  }

  // Reads the first column of the first row. It returns "<no row>" for no row and "<null>" for
  // NULL, so expectations can tell both apart from an empty string.
  std::string text(const std::string& sql) {
    SQLite::Statement query(connection, sql);
    if (!query.executeStep()) return "<no row>";
    auto column = query.getColumn(0);
    return column.isNull() ? "<null>" : column.getString();
  }

  // Returns "username@serveraddress" of the matched login, or nullopt when none matched. A lookup
  // error fails the test and also yields nullopt.
  std::optional<std::string> login_for(const std::string& image) {
    auto found = store::resolve_registry_credentials(connection, image);
    EXPECT_TRUE(found) << (found ? "" : describe(found.error()));
    if (!found || !*found) return std::nullopt;
    return (*found)->username + "@" + (*found)->serveraddress;
  }
};

// "off" is disabled and so appears neither in watches nor in skipped. Three enabled rows are
// unreadable and are skipped with reasons, while the other three load.
TEST(UpgradeStore, LoadsEnabledWatchesOldestFirstAndSkipsUnreadableRows) {
  StoreDatabase db;
  db.watch("late", "b:1", "2024-05-02 10:00:00");
  db.watch("offset", "c:1", "2024-05-01T12:30:00+02:00");
  db.watch("early", "a:1", "2024-05-01 09:00:00", true, "last_affected_containers_json", R"([{"id":"a","name":"b"}])");
  db.watch("off", "d:1", "2024-04-01 00:00:00", false);
  db.watch("pending", "e:1", "2024-05-03 00:00:00", true, "last_status", "pending");
  db.watch("object", "f:1", "2024-05-04 00:00:00", true, "last_excluded_by_watchtower_json", "{}");
  db.watch("bad-time", "g:1", "yesterday");

  auto loaded = store::load_enabled_subscriptions(db.connection);
  ASSERT_TRUE(loaded) << describe(loaded.error());
  std::vector<std::string> ids;
  // As text, "2024-05-01 09:00:00" sorts before "2024-05-01T12:30:00+02:00" because a space sorts
  // before 'T', and both sort before "2024-05-02 10:00:00".
  for (const auto& watch : loaded->watches) ids.push_back(watch.id);
  // Ordered by the stored text, as written.
  EXPECT_EQ(ids, (std::vector<std::string>{"early", "offset", "late"}));

  const auto& early = loaded->watches[0];
  // A row inserted without last_status reads as Unknown. A brief without local_digest gives
  // nullopt, and an absent exclusion list loads empty.
  EXPECT_EQ(early.last_status, Status::Unknown);
  EXPECT_EQ(early.last_affected_containers, (std::vector<ContainerBrief>{{"a", "b", std::nullopt}}));
  EXPECT_TRUE(early.last_excluded_by_watchtower.empty());
  EXPECT_EQ(early.created_at, at("2024-05-01T09:00:00Z"));
  // The offset is applied: 12:30 at +02:00 is 10:30 UTC.
  EXPECT_EQ(loaded->watches[1].created_at, at("2024-05-01T10:30:00Z"));

  // Skipped rows keep load order, and each reason names the faulty value. The status text is found
  // at column 4, "{}" is an object where a list of briefs is needed, and "yesterday" is no
  // datetime.
  ASSERT_EQ(loaded->skipped.size(), 3u);
  EXPECT_EQ(loaded->skipped[0].id, "pending");
  EXPECT_NE(loaded->skipped[0].reason.find("column 4"), std::string::npos) << loaded->skipped[0].reason;
  EXPECT_NE(loaded->skipped[0].reason.find("invalid last_status 'pending': invalid image upgrade status: pending"),
            std::string::npos)
      << loaded->skipped[0].reason;
  EXPECT_EQ(loaded->skipped[1].id, "object");
  EXPECT_NE(loaded->skipped[1].reason.find("invalid container brief json: "), std::string::npos);
  EXPECT_EQ(loaded->skipped[2].id, "bad-time");
  EXPECT_NE(loaded->skipped[2].reason.find("invalid datetime 'yesterday': "), std::string::npos);
}

// A fresh database holds an empty channel list. With the settings row deleted, loading is a
// database error instead of an empty list.
TEST(UpgradeStore, DefaultChannels) {
  StoreDatabase db;
  auto empty = store::load_default_channels(db.connection);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  db.connection.exec(R"(UPDATE image_upgrade_settings SET value_json = '["mail","system-default"]')");
  EXPECT_EQ(store::load_default_channels(db.connection), (std::vector<std::string>{"mail", "system-default"}));
  db.connection.exec("DELETE FROM image_upgrade_settings");
  auto missing = store::load_default_channels(db.connection);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(describe(missing.error()).starts_with("database: load_default_channels: "));
}

// An address-matched login goes only to the exact scheme, host and port it was stored for.
TEST(UpgradeStore, CredentialsMatchTheExactOrigin) {
  // Port 443 is implied by https, so "registry.example:443" matches, while a longer host, a
  // shorter host or port 5000 does not. The ported login, stored with a trailing slash, serves
  // only the explicit :5000. Two ghcr-type rows give no login, and a bare "nginx" matches nothing.
  StoreDatabase db;
  db.registry("example", "custom", "https://registry.example", "alice");
  db.registry("plain", "custom", "http://plain.example", "bob");
  db.registry("ported", "custom", "https://ported.example:5000/", "carol");
  db.registry("gh1", "ghcr", "https://ghcr.io", "dave");
  db.registry("quay", "quay", "https://quay.io", "erin");
  db.registry("quay-no-login", "ghcr", "https://ghcr.io");

  EXPECT_EQ(db.login_for("registry.example/app:1"), "alice@https://registry.example");
  EXPECT_EQ(db.login_for("registry.example:443/app"), "alice@https://registry.example");
  EXPECT_EQ(db.login_for("registry.example.evil/app:1"), std::nullopt);
  EXPECT_EQ(db.login_for("registry.exam/app"), std::nullopt);
  EXPECT_EQ(db.login_for("registry.example:5000/app"), std::nullopt);
  EXPECT_EQ(db.login_for("plain.example/app"), std::nullopt) << "an http:// address never serves https";
  EXPECT_EQ(db.login_for("ported.example:5000/app"), "carol@https://ported.example:5000/");
  EXPECT_EQ(db.login_for("ported.example/app"), std::nullopt);
  EXPECT_EQ(db.login_for("ghcr.io/org/app"), std::nullopt) << "two ghcr rows: which one is unknown";
  EXPECT_EQ(db.login_for("quay.io/org/app"), "erin@https://quay.io");
  EXPECT_EQ(db.login_for("nginx"), std::nullopt);
}

TEST(UpgradeStore, RecordsChecksAndRetryWindows) {
  StoreDatabase db;
  db.watch("w", "app:1", "2024-05-01 09:00:00");
  db.connection.exec("UPDATE image_upgrade_watches SET updated_at = '2000-01-01 00:00:00'");
  const auto checked = at("2024-06-01T10:00:00.250Z");

  // Traced: 10:00:00.250 plus 120 seconds gives a retry_after_until of 10:02:00.250. Times are
  // written as ISO text with +00:00, milliseconds kept, and updated_at is refreshed.
  auto limited = CheckResult::retry_after(120, {{"c", "web", "app@sha256:1"}}, {});
  ASSERT_TRUE(store::insert_check_history(db.connection, "w", store::Trigger::Scheduled, limited, checked, false));
  ASSERT_TRUE(store::update_subscription_last_check(db.connection, "w", limited, checked));
  EXPECT_EQ(db.text("SELECT retry_after_until FROM image_upgrade_watches"), "2024-06-01T10:02:00.250+00:00");
  EXPECT_EQ(db.text("SELECT last_checked_at FROM image_upgrade_watches"), "2024-06-01T10:00:00.250+00:00");
  EXPECT_EQ(db.text("SELECT last_affected_containers_json FROM image_upgrade_watches"),
            R"([{"id":"c","name":"web","local_digest":"app@sha256:1"}])");
  EXPECT_EQ(db.text("SELECT last_error_message FROM image_upgrade_watches"), "rate limited");
  EXPECT_NE(db.text("SELECT updated_at FROM image_upgrade_watches"), "2000-01-01 00:00:00");
  EXPECT_EQ(db.text("SELECT checked_at || ' ' || \"trigger\" || ' ' || status || ' ' || error_message FROM "
                    "image_upgrade_checks"),
            "2024-06-01T10:00:00.250+00:00 scheduled error rate limited");

  // A result without a retry delay clears retry_after_until back to NULL.
  CheckResult fine;
  fine.status = Status::UpToDate;
  fine.remote_digest = "sha256:1";
  ASSERT_TRUE(store::update_subscription_last_check(db.connection, "w", fine, checked + 1h));
  EXPECT_EQ(db.text("SELECT retry_after_until FROM image_upgrade_watches"), "<null>");
  EXPECT_EQ(db.text("SELECT last_status FROM image_upgrade_watches"), "up_to_date");

  // The maximum uint64 number of seconds cannot be added to a time point, so the update is refused
  // before anything is written and last_status stays up_to_date.
  auto overflow = CheckResult::retry_after(std::numeric_limits<std::uint64_t>::max(), {}, {});
  auto refused = store::update_subscription_last_check(db.connection, "w", overflow, checked);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ImageUpgradeError::other("retry_after_seconds overflow: 18446744073709551615"));
  EXPECT_EQ(db.text("SELECT last_status FROM image_upgrade_watches"), "up_to_date") << "nothing written";

  // Written at checked + 2h, this skip row is the newest, which is why the DESC query returns it.
  ASSERT_TRUE(store::record_skipped_retry_after(db.connection, "w", checked + 2h));
  EXPECT_EQ(db.text("SELECT error_message FROM image_upgrade_checks ORDER BY checked_at DESC"),
            "skipped: retry_after window active");

  // A missing watch is an error, not a silent no-op. Update and clear report that 0 rows were
  // affected, and the history insert fails because its row names a watch that does not exist.
  auto gone = store::update_subscription_last_check(db.connection, "missing", fine, checked);
  ASSERT_FALSE(gone);
  EXPECT_EQ(describe(gone.error()), "database: update_subscription_last_check affected 0 rows");
  EXPECT_FALSE(store::insert_check_history(db.connection, "missing", store::Trigger::Manual, fine, checked, false))
      << "the history row refers to its watch";
  EXPECT_EQ(describe(store::clear_last_notified(db.connection, "missing").error()),
            "database: clear_last_notified affected 0 rows");
}

// mark_notified writes only for watches in the delivered set. With an empty set nothing changes,
// and with {"b"} only b's history row and watch row change.
TEST(UpgradeStore, MarksOnlyDeliveredWatchesNotified) {
  StoreDatabase db;
  db.watch("a", "a:1", "2024-05-01 09:00:00");
  db.watch("b", "b:1", "2024-05-01 09:00:01");
  const auto checked = at("2024-06-01T10:00:00Z");
  CheckResult upgrade;
  upgrade.status = Status::UpgradeAvailable;
  upgrade.remote_digest = "sha256:new";
  for (const char* id : {"a", "b"}) {
    ASSERT_TRUE(store::insert_check_history(db.connection, id, store::Trigger::Scheduled, upgrade, checked, false));
  }
  const std::vector<UpgradeFound> batch{{"a", "LOCALHOST", "a:1", "sha256:new", {}},
                                        {"b", "LOCALHOST", "b:1", "sha256:new", {}}};

  ASSERT_TRUE(store::mark_notified(db.connection, batch, {}, checked, checked + 1s));
  EXPECT_EQ(db.text("SELECT group_concat(notified) FROM image_upgrade_checks"), "0,0");
  EXPECT_EQ(db.text("SELECT count(*) FROM image_upgrade_watches WHERE last_notified_digest IS NOT NULL"), "0");

  ASSERT_TRUE(store::mark_notified(db.connection, batch, {"b"}, checked, checked + 1s));
  EXPECT_EQ(db.text("SELECT group_concat(watch_id || '=' || notified) FROM image_upgrade_checks ORDER BY watch_id"),
            "a=0,b=1");
  EXPECT_EQ(db.text("SELECT last_notified_digest || ' ' || last_notified_at FROM image_upgrade_watches WHERE id = 'b'"),
            "sha256:new 2024-06-01T10:00:01+00:00");
  EXPECT_EQ(db.text("SELECT last_notified_digest FROM image_upgrade_watches WHERE id = 'a'"), "<null>");

  ASSERT_TRUE(store::clear_last_notified(db.connection, "b"));
  EXPECT_EQ(db.text("SELECT last_notified_digest FROM image_upgrade_watches WHERE id = 'b'"), "<null>");

  // History rows are matched by the check time passed as the fourth argument. No row for a was
  // checked at checked + 1h, so the call fails and names watch a.
  auto other_run = store::mark_notified(db.connection, batch, {"a"}, checked + 1h, checked + 1h);
  ASSERT_FALSE(other_run);
  EXPECT_EQ(describe(other_run.error()), "database: mark_notified history affected 0 rows for a");
}

TEST(UpgradeStore, StoredTextForms) {
  // A NULL column is valid and parses to no time at all.
  auto none = store::parse_db_datetime(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(store::time_text(at("2024-05-01 10:00:00")), "2024-05-01T10:00:00+00:00");
  // Traced: 10:00:00.5 at -01:00 is 11:00:00.500 UTC, and the fraction is written with three
  // digits.
  EXPECT_EQ(store::time_text(at("2024-05-01T10:00:00.5-01:00")), "2024-05-01T11:00:00.500+00:00");
  // Syntax alone is not enough: February 30 is rejected, and the message quotes the input.
  auto bad = store::parse_db_datetime("2024-02-30 10:00:00");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid datetime '2024-02-30 10:00:00': ")) << bad.error();

  // Encoding escapes the quote inside an id and writes a missing digest as an explicit null, and
  // decoding gives back equal briefs.
  const std::vector<ContainerBrief> briefs{{"i\"d", "n", std::nullopt}, {"x", "y", "r@sha256:z"}};
  EXPECT_EQ(store::encode_briefs(briefs),
            R"([{"id":"i\"d","name":"n","local_digest":null},{"id":"x","name":"y","local_digest":"r@sha256:z"}])");
  EXPECT_EQ(store::parse_briefs(store::encode_briefs(briefs)), briefs);
  const std::string encoded = store::encode_briefs(briefs);
  // Every strict prefix of the encoding must fail to parse, from the empty string at cut 0 up to
  // the text missing only its final bracket.
  for (std::size_t cut = 0; cut < encoded.size(); ++cut) {
    EXPECT_FALSE(store::parse_briefs(encoded.substr(0, cut))) << cut;
  }
  // A brief without a name is rejected, not filled in with a default.
  EXPECT_FALSE(store::parse_briefs(R"([{"id":"a"}])"));
}

}  // namespace
