/*
 * Drives create, list, update and delete of hosts through dispatch_host on a migrated database.
 * Each test checks the JSON answer or the coded error, and it reads the tables through a separate
 * connection to see what was actually stored. The checks include that credentials are never echoed
 * back, that an update to TCP drops the stored credential, and that SQL failures surface as Other
 * errors.
 */
#include <regex>

#include <gtest/gtest.h>

#include "core/backend_host/requests/host.hpp"
#include "base/text/base64.hpp"
#include "tests/daemon/adapters/adapters_fixture.hpp"

namespace kestrelyn::adapters {
namespace {

using backend_host::DispatchErrorKind;
using backend_host::HostDispatch;
using testing::AdaptersFixture;

// An SSH host using password authentication; the credential is optional so that a test can send a
// host that has none.
ipc::CreateHostParams ssh_params(std::optional<std::string> credential) {
  ipc::CreateHostParams params;
  params.label = "Lab";
  params.icon = "server";
  params.connection_type = ipc::HostConnectionType::Ssh;
  params.address = "10.0.0.9";
  params.port = 22;
  params.username = "me";
  params.auth_type = ipc::HostAuthType::Password;
  params.credential = std::move(credential);
  return params;
}

// Runs one dispatch to completion with a fresh token that is never cancelled.
backend_host::DispatchResult call(AdaptersFixture& f, HostDispatch request) {
  return test::run_awaitable(f.adapters->dispatch_host(std::move(request), async::CancellationToken{}));
}

// Uses its own read-only connection, so the count reflects what the adapters committed to the
// file. The table name is joined into the SQL text and only test constants are passed.
int rows(AdaptersFixture& f, const std::string& table) {
  SQLite::Database connection(f.database.string(), SQLite::OPEN_READONLY);
  return connection.execAndGet("SELECT COUNT(*) FROM " + table).getInt();
}

TEST(HostProcedures, AnSshHostWithoutCredentialIsRefusedAndNothingIsWritten) {
  AdaptersFixture f;
  auto refused = call(f, {HostDispatch::Create{ssh_params(std::nullopt)}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            backend_host::DispatchError::coded("host_invalid_input", 400, "credential is required for SSH Hosts"));
  EXPECT_EQ(rows(f, "ssh_connections"), 0);
}

TEST(HostProcedures, CreateListUpdateDelete) {
  AdaptersFixture f;
  auto created = call(f, {HostDispatch::Create{ssh_params("pw")}});
  ASSERT_TRUE(created.has_value()) << describe(created.error());
  std::string id = (*created)["id"].get<std::string>();
  // The id is 36 characters of lowercase hex and dashes.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f-]{36}")));
  EXPECT_EQ((*created)["connectionType"], "ssh");
  // The answer carries no credential field, but the credential row was still stored.
  EXPECT_FALSE(created->contains("credential"));
  EXPECT_EQ(rows(f, "ssh_credentials"), 1);

  auto listed = call(f, {HostDispatch::List{}});
  ASSERT_TRUE(listed.has_value());
  ASSERT_TRUE(listed->is_array());
  ASSERT_EQ(listed->size(), 1u);
  // The listed entry is identical to the answer that create returned.
  EXPECT_EQ((*listed)[0], *created);

  // The update is first tried with the id "nope", which no row has, to check the 404 before the
  // real id is set.
  auto update = ipc::UpdateHostParams{"nope", "L", "i", ipc::HostConnectionType::Tcp, "h", 2375};
  auto unknown = call(f, {HostDispatch::Update{update}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), backend_host::DispatchError::coded("host_not_found", 404, "host nope not found"));

  update.id = id;
  auto updated = call(f, {HostDispatch::Update{update}});
  ASSERT_TRUE(updated.has_value()) << describe(updated.error());
  EXPECT_EQ((*updated)["connectionType"], "tcp");
  // Switching to TCP clears the username to null and deletes the host's credential row.
  EXPECT_EQ((*updated)["username"], nullptr);
  EXPECT_EQ(rows(f, "ssh_credentials"), 0);

  auto deleted = call(f, {HostDispatch::Delete{{id}}});
  ASSERT_TRUE(deleted.has_value());
  // A successful delete answers JSON null, and a second delete of the same id is host_not_found.
  EXPECT_EQ(*deleted, nullptr);
  EXPECT_EQ(rows(f, "ssh_connections"), 0);
  auto again = call(f, {HostDispatch::Delete{{id}}});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, "host_not_found");
}

TEST(HostProcedures, DatabaseFailuresArePlainInternalErrors) {
  AdaptersFixture f;
  // With both tables gone, listing fails as a plain Other error that keeps SQLite's message, not
  // as a coded host error.
  f.exec("DROP TABLE ssh_credentials; DROP TABLE ssh_connections");
  auto listed = call(f, {HostDispatch::List{}});
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().kind, DispatchErrorKind::Other);
  EXPECT_NE(describe(listed.error()).find("no such table"), std::string::npos) << describe(listed.error());
}

}  // namespace
}  // namespace kestrelyn::adapters
