#pragma once
// Adapters over a migrated kestrelyn.db in a temporary data directory, as the daemon builds them.

#include <memory>
#include <string>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "core/db/baseline.hpp"
#include "core/db/db_handle.hpp"
#include "daemon/adapters/daemon_adapters.hpp"
#include "tests/support/await.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::adapters::testing {

// An optional, since the futures of test::run_awaitable need a default-constructible value.
inline boost::asio::awaitable<std::optional<db::DaemonDbHandle>> open_handle(std::filesystem::path path) {
  auto opened = co_await db::DaemonDbHandle::open(path);
  if (!opened) co_return std::nullopt;
  co_return std::move(*opened);
}

struct AdaptersFixture {
  test::TempDir dir;
  std::filesystem::path database = dir / "kestrelyn.db";
  std::shared_ptr<DaemonAdapters> adapters = make();

  std::shared_ptr<DaemonAdapters> make() {
    EXPECT_TRUE(db::reconcile(database).has_value());
    auto handle = test::run_awaitable(open_handle(database));
    EXPECT_TRUE(handle.has_value());
    return DaemonAdapters::create(dir.path(), std::move(*handle));
  }

  // Writes straight to the file, as the desktop application would.
  void exec(const std::string& sql) {
    SQLite::Database connection(database.string(), SQLite::OPEN_READWRITE);
    connection.exec(sql);
  }

  void persist(const std::string& settings_json) {
    test::write_file(dir / "persist.json", R"({"persist":)" + settings_json + "}");
  }

  std::expected<backend_host::HostContext, backend_host::DispatchError> resolve(const std::string& host_id) {
    return test::run_awaitable(adapters->resolve_host(host_id, async::CancellationToken{}));
  }
};

}  // namespace kestrelyn::adapters::testing
