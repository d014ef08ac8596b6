/*
 * Tests creating, listing, loading, updating and deleting hosts against a HostDatabase, with a
 * SqliteCredentialStore on the same connection. Host rows go to ssh_connections, and SSH
 * credentials go base64-encoded to ssh_credentials keyed by connection_id. The tests read both
 * tables with raw SQL to check exactly what was written. Validation failures, and a credential
 * write refused by a trigger, must leave both tables as they were.
 */
#include "core/host_crud/host_crud.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "base/text/base64.hpp"
#include "tests/core/host_resolver/host_rows.hpp"

namespace kestrelyn::host_crud {
namespace {

using host_resolver::SqliteCredentialStore;
using host_resolver::testrows::HostDatabase;
using ipc::HostAuthType;
using ipc::HostConnectionType;

// By default this is a valid SSH host with a password credential; the address keeps its
// surrounding spaces, which creation stores as given.
ipc::CreateHostParams ssh_host(std::optional<std::string> credential = "pw") {
  ipc::CreateHostParams params;
  params.label = "Lab";
  params.icon = "server";
  params.connection_type = HostConnectionType::Ssh;
  params.address = " 10.0.0.9 ";
  params.port = 22;
  params.username = "me";
  params.auth_type = HostAuthType::Password;
  params.credential = std::move(credential);
  return params;
}

// The braces fill UpdateHostParams by position, so this order must follow that type's field order.
ipc::UpdateHostParams update_of(const std::string& id, const ipc::CreateHostParams& create) {
  return {id,
          create.label,
          create.icon,
          create.connection_type,
          create.address,
          create.port,
          create.username,
          create.auth_type,
          create.credential,
          create.socket_path,
          create.runtime_preference,
          create.host_key_algorithm,
          create.host_key_fingerprint};
}

// Reads the first column of the first row, so the query must return at least one row.
int count(HostDatabase& db, const std::string& sql) {
  SQLite::Statement query(db.connection, sql);
  query.executeStep();
  return query.getColumn(0).getInt();
}

// Returns the stored credential text, which is base64 and not the plain credential.
std::vector<std::string> credentials_of(HostDatabase& db, const std::string& id) {
  SQLite::Statement query(db.connection, "SELECT credential FROM ssh_credentials WHERE connection_id = ?1");
  query.bind(1, id);
  std::vector<std::string> out;
  while (query.executeStep()) out.push_back(query.getColumn(0).getString());
  return out;
}

TEST(HostCrud, ValidationMessagesInTheirOrder) {
  struct Case {
    std::string name;
    ipc::CreateHostParams params;
    std::string message;
  };
  // Each case starts from a valid host and changes only what it names, so the message comes from
  // that change.
  auto with = [](auto change) {
    auto params = ssh_host();
    change(params);
    return params;
  };
  // The cases follow the order checks run in: address, runtimePreference, username, authType,
  // credential. "blank username, no auth" breaks two rules and gets the username message. A
  // no-break space counts as blank, and the address is required even for TCP.
  std::vector<Case> cases = {
      {"blank address", with([](auto& p) { p.address = " \u00a0\t"; }), "address is required"},
      {"tcp with empty address", with([](auto& p) { p.connection_type = HostConnectionType::Tcp; p.address = ""; }),
       "address is required"},
      {"capitalised preference", with([](auto& p) { p.runtime_preference = "Docker"; }),
       "invalid runtimePreference 'Docker'"},
      {"blank username, no auth", with([](auto& p) { p.username = "  "; p.auth_type.reset(); }),
       "username is required for SSH Hosts"},
      {"no username", with([](auto& p) { p.username.reset(); }), "username is required for SSH Hosts"},
      {"no auth type", with([](auto& p) { p.auth_type.reset(); }), "authType is required for SSH Hosts"},
      {"no credential", ssh_host(std::nullopt), "credential is required for SSH Hosts"},
      {"empty credential", ssh_host(""), "credential is required for SSH Hosts"},
  };
  HostDatabase db;
  SqliteCredentialStore store(db.connection);
  for (const auto& c : cases) {
    auto created = create_host(db.connection, store, c.params);
    ASSERT_FALSE(created.has_value()) << c.name;
    EXPECT_EQ(created.error(), (HostCrudError{HostCrudErrorKind::InvalidInput, c.message})) << c.name;
  }
  // No failed case leaves a host or credential row behind.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM ssh_connections"), 0);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM ssh_credentials"), 0);
}

TEST(HostCrud, CreatesAndListsHosts) {
  HostDatabase db;
  SqliteCredentialStore store(db.connection);
  // The credential keeps its inner and outer spaces; its base64 form is checked below.
  auto ssh = create_host(db.connection, store, ssh_host(" pass word "));
  ASSERT_TRUE(ssh.has_value()) << describe(ssh.error());
  // The id must be a lowercase version-4 UUID: the third group starts with 4 and the fourth with
  // 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(ssh->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << ssh->id;
  EXPECT_EQ(ssh->address, " 10.0.0.9 ");
  EXPECT_EQ(ssh->username, "me");
  EXPECT_EQ(ssh->auth_type, HostAuthType::Password);
  // runtime_preference defaults to "auto" when none is given.
  EXPECT_EQ(ssh->runtime_preference, "auto");
  EXPECT_TRUE(ssh->created_at.has_value());
  EXPECT_EQ(credentials_of(db, ssh->id), std::vector<std::string>{base::text::base64_encode(" pass word ")});

  // A TCP host drops the username, auth type and credential it was given, and stores no credential
  // row.
  auto tcp_params = ssh_host("ignored");
  tcp_params.connection_type = HostConnectionType::Tcp;
  tcp_params.auth_type = HostAuthType::Key;
  tcp_params.runtime_preference = "podman";
  auto tcp = create_host(db.connection, store, tcp_params);
  ASSERT_TRUE(tcp.has_value()) << describe(tcp.error());
  EXPECT_EQ(tcp->username, std::nullopt);
  EXPECT_EQ(tcp->auth_type, std::nullopt);
  EXPECT_EQ(tcp->runtime_preference, "podman");
  EXPECT_TRUE(credentials_of(db, tcp->id).empty());
  // The TCP row is stored with an empty username and auth_type 'password' even though Key was
  // passed; only that row matches, since the SSH row has username "me".
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM ssh_connections WHERE username = '' AND auth_type = 'password'"), 1);

  // Equal creation times are ordered by id.
  db.exec("UPDATE ssh_connections SET created_at = '2026-01-01 00:00:00'");
  auto listed = list_hosts(db.connection);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_LT((*listed)[0].id, (*listed)[1].id);
}

TEST(HostCrud, UpdatesKeepOrReplaceTheCredential) {
  HostDatabase db;
  SqliteCredentialStore store(db.connection);
  auto created = create_host(db.connection, store, ssh_host("first"));
  ASSERT_TRUE(created.has_value());
  const auto id = created->id;

  // An update with no credential keeps the stored one and leaves created_at unchanged.
  auto relabelled = ssh_host(std::nullopt);
  relabelled.label = "Renamed";
  auto kept = update_host(db.connection, store, update_of(id, relabelled));
  ASSERT_TRUE(kept.has_value()) << describe(kept.error());
  EXPECT_EQ(kept->label, "Renamed");
  EXPECT_EQ(kept->created_at, created->created_at);
  EXPECT_EQ(credentials_of(db, id), std::vector<std::string>{base::text::base64_encode("first")});

  auto replaced = update_host(db.connection, store, update_of(id, ssh_host("second")));
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(credentials_of(db, id), std::vector<std::string>{base::text::base64_encode("second")});

  // Switching the host to TCP deletes its stored credential.
  auto to_tcp = ssh_host(std::nullopt);
  to_tcp.connection_type = HostConnectionType::Tcp;
  auto as_tcp = update_host(db.connection, store, update_of(id, to_tcp));
  ASSERT_TRUE(as_tcp.has_value());
  EXPECT_TRUE(credentials_of(db, id).empty());

  // Back to SSH without a credential is accepted; the host then has none.
  auto back = update_host(db.connection, store, update_of(id, ssh_host(std::nullopt)));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(credentials_of(db, id).empty());

  // An unknown id fails as NotFound, naming that id.
  auto unknown = update_host(db.connection, store, update_of("nope", ssh_host()));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(describe(unknown.error()), "host nope not found");
  EXPECT_EQ(unknown.error().kind, HostCrudErrorKind::NotFound);
}

TEST(HostCrud, DeleteRemovesTheHostAndItsCredential) {
  HostDatabase db;
  SqliteCredentialStore store(db.connection);
  auto created = create_host(db.connection, store, ssh_host());
  ASSERT_TRUE(created.has_value());
  ASSERT_TRUE(delete_host(db.connection, store, created->id).has_value());
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM ssh_connections"), 0);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM ssh_credentials"), 0);

  // Deleting the same id twice fails the second time, with the id as the error text.
  auto unknown = delete_host(db.connection, store, created->id);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), (HostCrudError{HostCrudErrorKind::NotFound, created->id}));
}

TEST(HostCrud, AFailedCredentialWriteLeavesEverythingAsItWas) {
  HostDatabase db;
  SqliteCredentialStore store(db.connection);
  auto existing = create_host(db.connection, store, ssh_host("old"));
  ASSERT_TRUE(existing.has_value());
  // From here, every insert into ssh_credentials aborts, so any create or update that writes a
  // credential fails.
  db.exec("CREATE TRIGGER refuse BEFORE INSERT ON ssh_credentials BEGIN SELECT RAISE(ABORT, 'refused'); END");

  auto created = create_host(db.connection, store, ssh_host("new"));
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().kind, HostCrudErrorKind::Resolve);
  EXPECT_TRUE(created.error().text.starts_with("db: store host credential ")) << created.error().text;
  // The failed create leaves no new host row; only the existing one remains.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM ssh_connections"), 1);

  auto changed = ssh_host("new");
  changed.label = "Changed";
  auto updated = update_host(db.connection, store, update_of(existing->id, changed));
  // The failed update keeps neither part: the old credential stays and, as re-read below, the
  // label is still "Lab".
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(credentials_of(db, existing->id), std::vector<std::string>{base::text::base64_encode("old")});
  auto reread = load_host(db.connection, existing->id);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->label, "Lab");
}

}  // namespace
}  // namespace kestrelyn::host_crud
