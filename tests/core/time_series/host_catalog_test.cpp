// The hosts sampled and watched for events: the local engine first with its settings, then the
// saved hosts by label and id, those an SSH host cannot be reached without left out.

#include <gtest/gtest.h>

#include "base/text/base64.hpp"
#include "core/time_series/host_catalog.hpp"
#include "tests/core/host_resolver/host_rows.hpp"

namespace {

namespace ts = kestrelyn::time_series;
namespace hr = kestrelyn::host_resolver;
using hr::testrows::HostDatabase;

// Adds a row to ssh_connections by joining fixed test strings into the SQL. By default the row is
// an SSH host whose runtime preference is "docker".
void insert_host(HostDatabase& db, const std::string& id, const std::string& label, const std::string& type = "ssh",
                 const std::string& preference = "docker") {
  db.exec("INSERT INTO ssh_connections (id, icon, label, username, address, port, auth_type, runtime_preference, "
          "connection_type) VALUES ('" + id + "', 'i', '" + label + "', 'me', 'box', 22, 'key', '" + preference +
          "', '" + type + "')");
}

// Gives the host a credential row with the id "c-" plus the host id and the base64 of "key" as its
// value.
void insert_credential(HostDatabase& db, const std::string& host) {
  db.exec("INSERT INTO ssh_credentials (id, connection_id, credential) VALUES ('c-" + host + "', '" + host + "', '" +
          kestrelyn::base::text::base64_encode("key") + "')");
}

std::vector<std::string> ids_of(const std::vector<hr::HostResolutionTarget>& targets) {
  std::vector<std::string> ids;
  for (const auto& target : targets) ids.push_back(target.id());
  return ids;
}

// An empty database lists only the local target. After the inserts, "z" comes first because its
// label "alpha" sorts first, and "a" precedes "b" by id under the shared label "beta". "nokey" has
// no credential and is left out, while the TCP host "t" is kept without one.
TEST(SampleTargets, LocalFirstThenSavedHostsByLabelThenIdWithoutThoseLackingACredential) {
  HostDatabase db;
  auto alone = ts::load_sample_targets(db.dir.path(), db.connection);
  ASSERT_TRUE(alone) << hr::describe(alone.error());
  EXPECT_EQ(ids_of(*alone), std::vector<std::string>{"LOCALHOST"});

  insert_host(db, "z", "alpha");
  insert_host(db, "b", "beta");
  insert_host(db, "a", "beta");
  insert_host(db, "nokey", "aaa");
  insert_host(db, "t", "gamma", "tcp");
  for (const char* id : {"z", "b", "a"}) insert_credential(db, id);
  // The socket path in persist.json is expected to reach the local target's settings.
  kestrelyn::test::write_file(db.dir / "persist.json", R"({"persist":{"dockerSocketPath":"/tmp/x.sock"}})");

  auto targets = ts::load_sample_targets(db.dir.path(), db.connection);
  ASSERT_TRUE(targets) << hr::describe(targets.error());
  EXPECT_EQ(ids_of(*targets), (std::vector<std::string>{"LOCALHOST", "z", "a", "b", "t"}));
  const auto& local = std::get<hr::LocalTarget>(targets->front().value);
  EXPECT_EQ(local.settings.docker_socket_path, "/tmp/x.sock");
  EXPECT_EQ(local.label, "Localhost");
  const auto& remote = std::get<hr::RemoteTarget>(targets->at(1).value);
  EXPECT_EQ(remote.label, "alpha");
  EXPECT_EQ(remote.credential, kestrelyn::base::text::base64_encode("key"));
  // A TCP target carries its id, its label and the address joined to the port.
  EXPECT_EQ(std::get<hr::TcpTarget>(targets->back().value), (hr::TcpTarget{"t", "gamma", "box:22"}));
}

TEST(SampleTargets, FaultsThatFailTheWholeList) {
  struct Case {
    std::string persist;  // empty: no file
    bool bad_preference;
    std::string error_start;
  };
  // A blank persist.json, or one without a "persist" object, still loads. Malformed JSON, an
  // unknown local connection type, or a stored runtime preference spelt "Docker" each fail the
  // whole list.
  const Case cases[] = {
      {"  \n ", false, ""},
      {R"({"other":1})", false, ""},
      {"{", false, "parse persist.json: "},
      {R"({"persist":{"localConnectionType":"carrier-pigeon"}})", false, "decode local settings: unknown variant"},
      {"", true, "db: invalid remote runtime_preference 'Docker'"},
  };
  for (const auto& c : cases) {
    HostDatabase db;
    if (!c.persist.empty()) kestrelyn::test::write_file(db.dir / "persist.json", c.persist);
    if (c.bad_preference) {
      // The check constraints are turned off so the database can hold a preference its schema
      // would otherwise refuse.
      db.exec("PRAGMA ignore_check_constraints = ON");
      insert_host(db, "h", "h", "ssh", "Docker");
      insert_credential(db, "h");
    }
    auto targets = ts::load_sample_targets(db.dir.path(), db.connection);
    if (c.error_start.empty()) {
      EXPECT_TRUE(targets) << c.persist << ": " << hr::describe(targets.error());
      continue;
    }
    ASSERT_FALSE(targets) << c.persist;
    EXPECT_TRUE(hr::describe(targets.error()).starts_with(c.error_start)) << hr::describe(targets.error());
  }
}

}  // namespace
