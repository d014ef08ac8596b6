/*
 * Exercises load_host_target and decode_remote_auth. load_host_target turns a host id into a
 * LocalTarget, RemoteTarget or TcpTarget, reading the ssh_connections and ssh_credentials tables
 * of a HostDatabase. decode_remote_auth turns a RemoteTarget's stored credential and auth type
 * into a RemoteAuth. Each test builds its own database, seeds rows with plain SQL through the two
 * helpers below, then compares the resolved target or the described error text. Errors carry a
 * database_failure flag, which separates a broken database from an unknown or incomplete host.
 */
#include "core/host_resolver/target.hpp"

#include <gtest/gtest.h>

#include "base/text/base64.hpp"
#include "tests/core/host_resolver/host_rows.hpp"

namespace kestrelyn::host_resolver {
namespace {

using testrows::HostDatabase;

// An SSH row with every column given; `extra` overrides by appending SQL after the insert.
void insert_ssh(HostDatabase& db, const std::string& id, const std::string& columns_and_values = "") {
  // Every column is filled in. The address and socket_path carry surrounding spaces so that the
  // tests can show they come back untrimmed.
  db.exec("INSERT INTO ssh_connections (id, icon, label, username, address, port, auth_type, socket_path, "
          "runtime_preference, host_key_algorithm, host_key_fingerprint, connection_type) VALUES ('" +
          id + "', 'i', 'Lab', 'me', ' 10.0.0.9 ', 2222, 'password', ' ', 'podman', 'ssh-ed25519', 'SHA256:x', 'ssh')");
  // Runs after the insert, so an UPDATE passed here rewrites the row just made.
  if (!columns_and_values.empty()) db.exec(columns_and_values);
}

// The credential is stored exactly as given, and callers pass base64 text. An SSH host with no row
// here is reported as missing.
void insert_credential(HostDatabase& db, const std::string& host, const std::string& credential) {
  db.exec("INSERT INTO ssh_credentials (id, connection_id, credential) VALUES ('c-" + host + "', '" + host + "', '" +
          credential + "')");
}

// Both tables are dropped first, so any read would fail. "LOCALHOST" still resolves, which shows
// it is answered from the settings alone, and those come back as a default PersistedLocalSettings.
TEST(HostTarget, LocalhostReadsTheSettingsAndNeverTheDatabase) {
  HostDatabase db;
  db.exec("DROP TABLE ssh_credentials; DROP TABLE ssh_connections");
  auto target = load_host_target(db.dir.path(), db.connection, "LOCALHOST");
  ASSERT_TRUE(target.has_value()) << describe(target.error());
  const auto& local = std::get<LocalTarget>(target->value);
  EXPECT_EQ(local.label, "Localhost");
  EXPECT_EQ(local.settings, PersistedLocalSettings{});
}

TEST(HostTarget, SavedHostsBecomeTheirTargets) {
  HostDatabase db;
  insert_ssh(db, "ssh-1");
  insert_credential(db, "ssh-1", base::text::base64_encode("secret"));
  db.exec("INSERT INTO ssh_connections (id, icon, label, username, address, port, auth_type, connection_type) "
          "VALUES ('tcp-1', 'i', 'Box', '', '10.0.0.5', 70000, 'password', 'tcp')");
  db.exec("INSERT INTO ssh_connections (id, icon, label, username, address, port, auth_type, connection_type) "
          "VALUES ('tcp-2', 'i', '', '', 'h', 2375, 'password', 'tcp')");

  auto ssh = load_host_target(db.dir.path(), db.connection, "ssh-1");
  ASSERT_TRUE(ssh.has_value()) << describe(ssh.error());
  // The credential stays in its stored base64 form, and the untrimmed address and socket path pass
  // through unchanged. Only the preference text is mapped, to an enum value.
  EXPECT_EQ(std::get<RemoteTarget>(ssh->value),
            (RemoteTarget{"ssh-1", "Lab", "me", " 10.0.0.9 ", 2222, "password", "c2VjcmV0", " ",
                          runtime::RuntimePreference::Podman, "ssh-ed25519", "SHA256:x"}));

  // The port of a TCP host keeps its low 16 bits; an empty label stays empty.
  auto tcp = load_host_target(db.dir.path(), db.connection, "tcp-1");
  ASSERT_TRUE(tcp.has_value()) << describe(tcp.error());
  // 70000 does not fit in 16 bits, and 70000 − 65536 = 4464 is the port joined to the address. A
  // TCP host needs no credential row.
  EXPECT_EQ(std::get<TcpTarget>(tcp->value), (TcpTarget{"tcp-1", "Box", "10.0.0.5:4464"}));
  auto unlabelled = load_host_target(db.dir.path(), db.connection, "tcp-2");
  ASSERT_TRUE(unlabelled.has_value());
  EXPECT_EQ(std::get<TcpTarget>(unlabelled->value).label, "");
}

TEST(HostTarget, FaultsOfSavedHosts) {
  HostDatabase db;
  insert_ssh(db, "no-credential");
  // The same out-of-range port that a TCP host accepts makes an SSH host fail to load, as the
  // check below shows.
  insert_ssh(db, "big-port", "UPDATE ssh_connections SET port = 70000 WHERE id = 'big-port'");
  insert_credential(db, "big-port", "eA==");
  // The schema's CHECK keeps bad preferences out; an older or foreign writer may not have.
  db.exec("PRAGMA ignore_check_constraints = ON");
  insert_ssh(db, "bad-pref", "UPDATE ssh_connections SET runtime_preference = 'Docker' WHERE id = 'bad-pref'");
  insert_credential(db, "bad-pref", "eA==");
  insert_ssh(db, "empty-pref", "UPDATE ssh_connections SET runtime_preference = '' WHERE id = 'empty-pref'");
  insert_credential(db, "empty-pref", "eA==");
  // 'TCP' in capitals is not matched as the TCP type, so the row is read as SSH. Having no
  // credential, it counts as missing.
  insert_ssh(db, "upper-tcp", "UPDATE ssh_connections SET connection_type = 'TCP' WHERE id = 'upper-tcp'");

  // Lowercase "localhost" is not the local id: it is looked up among the saved hosts and reported
  // like any missing one. Bad preferences, including an empty one, are quoted in the error.
  struct Case {
    std::string id;
    std::string text;
  } cases[] = {
      {"localhost", "db: remote host localhost not found or missing credentials"},
      {"no-credential", "db: remote host no-credential not found or missing credentials"},
      {"upper-tcp", "db: remote host upper-tcp not found or missing credentials"},  // read as SSH
      {"bad-pref", "db: invalid remote runtime_preference 'Docker'"},
      {"empty-pref", "db: invalid remote runtime_preference ''"},
  };
  for (const auto& [id, text] : cases) {
    auto target = load_host_target(db.dir.path(), db.connection, id);
    ASSERT_FALSE(target.has_value()) << id;
    EXPECT_EQ(describe(target.error()), text);
  }
  auto big = load_host_target(db.dir.path(), db.connection, "big-port");
  ASSERT_FALSE(big.has_value());
  // Only the prefix is pinned; the text after it is not checked.
  EXPECT_TRUE(describe(big.error()).starts_with("db: load remote host big-port: ")) << describe(big.error());
}

TEST(HostTarget, AFailingDatabaseIsToldApartFromAMissingHost) {
  HostDatabase db;
  auto missing = load_host_target(db.dir.path(), db.connection, "nobody");
  ASSERT_FALSE(missing.has_value());
  // An unknown id is a plain miss, not a database failure.
  EXPECT_FALSE(missing.error().database_failure);

  db.exec("DROP TABLE ssh_credentials; DROP TABLE ssh_connections");
  auto failed = load_host_target(db.dir.path(), db.connection, "nobody");
  ASSERT_FALSE(failed.has_value());
  // With the tables gone, the query error text is passed on after the host id and database_failure
  // is set.
  EXPECT_EQ(describe(failed.error()), "db: load host connection nobody: no such table: ssh_connections");
  EXPECT_TRUE(failed.error().database_failure);
}

TEST(HostTarget, SshSecretsAreDecodedStrictly) {
  RemoteTarget target{"h", "h", "me", "a", 22, "password", base::text::base64_encode(" pw "), std::nullopt};
  auto auth = decode_remote_auth(target);
  ASSERT_TRUE(auth.has_value());
  EXPECT_EQ(auth->kind, RemoteAuthKind::Password);
  // Spaces inside the secret survive decoding; nothing is trimmed.
  EXPECT_EQ(auth->secret, " pw ");

  // In the first case both fields are bad, but only the decode error is reported. Valid base64 of
  // a non-UTF-8 byte fails a separate UTF-8 check. The auth type is matched case-sensitively, so
  // "Password" fails as a Db error, while the two decoding failures are Other.
  struct Case {
    std::string auth_type;
    std::string credential;
    std::string prefix;
    HostResolveErrorKind kind;
  } cases[] = {
      // The credential is checked before the auth type.
      {"bogus", "cHc", "decode host credential: ", HostResolveErrorKind::Other},
      {"key", base::text::base64_encode("\xff"), "decode host credential utf8: ", HostResolveErrorKind::Other},
      {"Password", base::text::base64_encode("pw"), "db: invalid ssh auth_type 'Password'", HostResolveErrorKind::Db},
  };
  for (const auto& c : cases) {
    target.auth_type = c.auth_type;
    target.credential = c.credential;
    auto failed = decode_remote_auth(target);
    ASSERT_FALSE(failed.has_value()) << c.auth_type;
    EXPECT_EQ(failed.error().kind, c.kind);
    EXPECT_TRUE(describe(failed.error()).starts_with(c.prefix)) << describe(failed.error());
  }
}

}  // namespace
}  // namespace kestrelyn::host_resolver
