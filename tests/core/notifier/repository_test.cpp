// The channel store against a migrated kestrelyn.db and a real secret file: rows hold only the
// redacted URL, secrets follow the URL through every change, and refusals come in the order
// users see them.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "core/db/baseline.hpp"
#include "core/db/connection.hpp"
#include "core/db/pragmas.hpp"
#include "core/notifier/dispatcher.hpp"
#include "core/notifier/repository.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace kestrelyn::notifier;
using kestrelyn::ipc::ChannelKind;
using kestrelyn::test::read_file;
using kestrelyn::test::ScopedEnv;
using kestrelyn::test::TempDir;

struct ChannelDatabase {
  TempDir dir{"nr"};
  SQLite::Database connection = open(dir / "kestrelyn.db");
  FileSecretStore store{FileSecretStore::path_in(dir.path())};
  ScopedEnv enabled{kSecretStoreVariable, std::nullopt};

  static SQLite::Database open(const std::filesystem::path& path) {
    EXPECT_TRUE(kestrelyn::db::reconcile(path).has_value());
    auto opened = kestrelyn::db::open_connection(path);
    EXPECT_TRUE(opened.has_value());
    EXPECT_TRUE(kestrelyn::db::apply_required_pragmas(*opened).has_value());
    return std::move(*opened);
  }

  kestrelyn::ipc::NotificationChannelRecord create(const std::string& name, const std::string& url) {
    auto created = NotificationRepository::upsert_external_channel(connection, store, std::nullopt, name, url, true);
    EXPECT_TRUE(created) << describe(created.error());
    return created.value_or(kestrelyn::ipc::NotificationChannelRecord{});
  }

  std::string stored_url(const std::string& id) {
    SQLite::Statement query(connection, "SELECT shoutrrr_url_redacted FROM notification_channels WHERE id = ?1");
    query.bind(1, id);
    return query.executeStep() ? query.getColumn(0).getString() : "<no row>";
  }

  int rows() { return connection.execAndGet("SELECT COUNT(*) FROM notification_channels").getInt(); }

  std::optional<std::string> secret(const std::string& id) { return store.get(id).value(); }
};

TEST(ChannelStore, AnEmptyTableListsOnlyTheBuiltInChannel) {
  ChannelDatabase db;
  auto listed = NotificationRepository::list_channels(db.connection);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front(), builtin_system_channel());
  EXPECT_EQ(kestrelyn::ipc::to_compact(listed->front()),
            R"({"id":"system-default","name":"System Notifications","kind":"system","redactedUrl":null,)"
            R"("enabled":true,"isBuiltin":true})");
}

TEST(ChannelStore, SecretsLiveOnlyInTheSecretFile) {
  ChannelDatabase db;
  struct Case {
    std::string url;
    std::string secret;
    ChannelKind kind;
  };
  const std::vector<Case> cases = {
      {"telegram://111:tg-secret@telegram?chats=1", "111:tg-secret", ChannelKind::Telegram},
      {"discord://dc-secret@42", "dc-secret", ChannelKind::Discord},
      {"ntfy://bob:nt-secret@ntfy.example/t", "nt-secret", ChannelKind::Ntfy},
      {"gotify://g.example/go-secret", "go-secret", ChannelKind::Gotify},
  };
  for (const auto& c : cases) {
    auto record = db.create("  " + c.url.substr(0, 4) + " ", c.url);
    EXPECT_EQ(record.kind, c.kind);
    EXPECT_EQ(record.id.size(), 36u);
    EXPECT_EQ(record.name, c.url.substr(0, 4));
    EXPECT_FALSE(record.is_builtin);
    EXPECT_EQ(db.secret(record.id), c.secret);
    EXPECT_EQ(db.stored_url(record.id), record.redacted_url.value_or(""));
    EXPECT_EQ(db.stored_url(record.id).find(c.secret), std::string::npos);
  }
  auto webhook = db.create("hook", "generic+http://hooks.example/x");
  EXPECT_EQ(db.secret(webhook.id), std::nullopt);

  // No secret anywhere in the database file, nor in what the list shows.
  const auto database_bytes = read_file(db.dir / "kestrelyn.db") + read_file(db.dir / "kestrelyn.db-wal");
  auto listed = NotificationRepository::list_channels(db.connection);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), cases.size() + 2);
  const auto listing = kestrelyn::ipc::to_compact(*listed);
  for (const auto& c : cases) {
    EXPECT_EQ(database_bytes.find(c.secret), std::string::npos) << c.secret;
    EXPECT_EQ(listing.find(c.secret), std::string::npos) << c.secret;
  }
}

TEST(ChannelStore, ListsNewestFirstAfterTheBuiltIn) {
  ChannelDatabase db;
  auto older = db.create("older", "generic://h/1");
  auto newer = db.create("newer", "generic://h/2");
  db.connection.exec("UPDATE notification_channels SET created_at = '2020-01-01 00:00:00' WHERE id = '" + older.id + "'");
  auto listed = NotificationRepository::list_channels(db.connection);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[1].id, newer.id);
  EXPECT_EQ((*listed)[2].id, older.id);
}

TEST(ChannelStore, SecretFollowsTheUrlThroughUpdates) {
  ChannelDatabase db;
  auto channel = db.create("tg", "telegram://tok@telegram?chats=1");
  auto to_webhook = NotificationRepository::upsert_external_channel(db.connection, db.store, channel.id, "hook",
                                                                    "generic://h/x", false);
  ASSERT_TRUE(to_webhook) << describe(to_webhook.error());
  EXPECT_EQ(to_webhook->kind, ChannelKind::Webhook);
  EXPECT_FALSE(to_webhook->enabled);
  EXPECT_EQ(db.secret(channel.id), std::nullopt);
  auto back = NotificationRepository::upsert_external_channel(db.connection, db.store, channel.id, "tg",
                                                              "telegram://new-tok@telegram?chats=2", true);
  ASSERT_TRUE(back);
  EXPECT_EQ(db.secret(channel.id), "new-tok");
  EXPECT_EQ(back->redacted_url, "telegram://{{secret_ref}}@telegram?chats=2");
  EXPECT_EQ(db.rows(), 1);
}

TEST(ChannelStore, RefusalsInTheOrderUsersSeeThem) {
  ChannelDatabase db;
  auto existing = db.create("hook", "generic://h/x");
  struct Case {
    std::optional<std::string> id;
    std::string name;
    std::string url;
    std::string error;
    NotifierErrorKind kind;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "   ", "nonsense", "Notification channel name is required", NotifierErrorKind::InvalidInput},
      {"system-default", " ", "generic://h/x", "Notification channel name is required", NotifierErrorKind::InvalidInput},
      {"system-default", "S", "generic://h/x", "Cannot modify the built-in system notification channel",
       NotifierErrorKind::Conflict},
      {"no-such-id", "n", "slack://x", "Unsupported notification URL scheme: slack", NotifierErrorKind::InvalidInput},
      {"no-such-id", "n", "generic://h/x", "Notification channel no-such-id was not found",
       NotifierErrorKind::ChannelNotFound},
      {existing.id, "n", "ntfy://h", "Missing ntfy topic in notification URL", NotifierErrorKind::InvalidInput},
  };
  for (const auto& c : cases) {
    auto result = NotificationRepository::upsert_external_channel(db.connection, db.store, c.id, c.name, c.url, true);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(describe(result.error()), c.error);
    EXPECT_EQ(result.error().kind, c.kind) << c.error;
  }
  EXPECT_EQ(db.rows(), 1);
}

TEST(ChannelStore, DeleteTakesTheSecretWithTheRow) {
  ChannelDatabase db;
  auto channel = db.create("dc", "discord://tok@1");
  auto keep = db.create("dc2", "discord://other@2");
  ASSERT_TRUE(NotificationRepository::delete_channel(db.connection, db.store, channel.id));
  EXPECT_EQ(db.secret(channel.id), std::nullopt);
  EXPECT_EQ(db.secret(keep.id), "other");
  EXPECT_EQ(db.rows(), 1);

  auto again = NotificationRepository::delete_channel(db.connection, db.store, channel.id);
  ASSERT_FALSE(again);
  EXPECT_EQ(describe(again.error()), "Notification channel " + channel.id + " was not found");
  auto builtin = NotificationRepository::delete_channel(db.connection, db.store, "system-default");
  ASSERT_FALSE(builtin);
  EXPECT_EQ(describe(builtin.error()), "Cannot delete the built-in system notification channel");
  EXPECT_EQ(builtin.error().kind, NotifierErrorKind::Conflict);
}

TEST(ChannelStore, WithTheStoreSwitchedOffOnlySecretlessChannelsChange) {
  ChannelDatabase db;
  auto with_secret = db.create("dc", "discord://tok@1");
  ScopedEnv off(kSecretStoreVariable, "disabled");
  const std::string disabled = "notification secret store is disabled by KESTRELYN_NOTIFICATION_SECRET_STORE=disabled";

  auto created = NotificationRepository::upsert_external_channel(db.connection, db.store, std::nullopt, "tg",
                                                                 "telegram://tok@telegram?chats=1", true);
  ASSERT_FALSE(created);
  EXPECT_EQ(describe(created.error()), disabled);
  EXPECT_EQ(db.rows(), 1) << "a refused creation leaves no row";

  auto updated = NotificationRepository::upsert_external_channel(db.connection, db.store, with_secret.id, "x",
                                                                 "generic://h/x", true);
  ASSERT_FALSE(updated);
  EXPECT_EQ(describe(updated.error()), disabled);
  auto removed = NotificationRepository::delete_channel(db.connection, db.store, with_secret.id);
  ASSERT_FALSE(removed);
  EXPECT_EQ(describe(removed.error()), disabled);

  auto hook = NotificationRepository::upsert_external_channel(db.connection, db.store, std::nullopt, "hook",
                                                              "generic://h/x", true);
  ASSERT_TRUE(hook);
  EXPECT_TRUE(NotificationRepository::delete_channel(db.connection, db.store, hook->id));
}

TEST(ChannelStore, AnUnknownStoredKindFailsTheWholeList) {
  ChannelDatabase db;
  db.create("hook", "generic://h/x");
  db.connection.exec(
      "INSERT INTO notification_channels (id, name, kind, shoutrrr_url_redacted) VALUES ('x', 'x', 'Telegram', 'u')");
  auto listed = NotificationRepository::list_channels(db.connection);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, NotifierErrorKind::Serialize);
  EXPECT_TRUE(describe(listed.error()).starts_with("failed to serialize notification payload: ")) << describe(listed.error());
  auto kind = kind_from_db("telegram");
  ASSERT_TRUE(kind);
  EXPECT_EQ(*kind, ChannelKind::Telegram);
}

// A failed commit puts the secret file back as it was before the change.
TEST(ChannelStore, CompensationRestoresThePreviousSecret) {
  ChannelDatabase db;
  ASSERT_TRUE(db.store.set("new-id", "written-before-commit"));
  auto removed = compensate_secret_after_db_failure(db.store, "new-id", std::nullopt, "Failed to commit notification channel change",
                                                    "database is locked");
  EXPECT_EQ(describe(removed), "Failed to commit notification channel change: database is locked");
  EXPECT_EQ(db.secret("new-id"), std::nullopt);

  ASSERT_TRUE(db.store.set("old-id", "changed"));
  auto restored = compensate_secret_after_db_failure(db.store, "old-id", "original", "ctx", "busy");
  EXPECT_EQ(restored.kind, NotifierErrorKind::Database);
  EXPECT_EQ(db.secret("old-id"), "original");

  ScopedEnv off(kSecretStoreVariable, "disabled");
  auto both = compensate_secret_after_db_failure(db.store, "old-id", "original", "ctx", "busy");
  EXPECT_EQ(both.kind, NotifierErrorKind::Internal);
  EXPECT_EQ(describe(both),
            "ctx: busy; failed to restore secret store state: notification secret store is disabled by "
            "KESTRELYN_NOTIFICATION_SECRET_STORE=disabled");
}

TEST(DeliveryPreparation, ResolvesChannelsAndTheirSecrets) {
  ChannelDatabase db;
  auto telegram = db.create("tg", "telegram://tok@telegram?chats=1");
  auto hook = db.create("hook", "generic://h/x");
  db.connection.exec("UPDATE notification_channels SET enabled = 0");

  auto prepared = prepare_delivery(db.connection, db.store, telegram.id);
  ASSERT_TRUE(prepared);
  auto* external = std::get_if<ExternalTarget>(&*prepared);
  ASSERT_NE(external, nullptr);
  EXPECT_EQ(external->secret, "tok");
  EXPECT_FALSE(external->channel.enabled) << "a disabled channel is prepared all the same";

  auto without = prepare_delivery(db.connection, db.store, hook.id);
  ASSERT_TRUE(without);
  EXPECT_EQ(std::get<ExternalTarget>(*without).secret, std::nullopt);

  auto upper = telegram.id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto missing = prepare_delivery(db.connection, db.store, upper);
  ASSERT_FALSE(missing);
  EXPECT_EQ(describe(missing.error()), "Notification channel " + upper + " was not found");

  // The built-in channel needs neither the table nor the secret file.
  ScopedEnv off(kSecretStoreVariable, "disabled");
  db.connection.exec("DROP TABLE notification_channels");
  auto system = prepare_delivery(db.connection, db.store, "system-default");
  ASSERT_TRUE(system);
  EXPECT_TRUE(std::holds_alternative<SystemTarget>(*system));
}

}  // namespace
