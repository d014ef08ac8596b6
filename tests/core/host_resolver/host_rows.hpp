#pragma once
// A migrated kestrelyn.db in a temporary directory, with saved-host rows written as the
// desktop application or an older daemon may have left them.

#include <string>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "core/db/baseline.hpp"
#include "core/db/connection.hpp"
#include "core/db/pragmas.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::host_resolver::testrows {

struct HostDatabase {
  test::TempDir dir;
  std::filesystem::path path = dir / "kestrelyn.db";
  SQLite::Database connection = open();

  SQLite::Database open() {
    auto reconciled = db::reconcile(path);
    EXPECT_TRUE(reconciled.has_value());
    auto opened = db::open_connection(path);
    EXPECT_TRUE(opened.has_value());
    auto pragmas = db::apply_required_pragmas(*opened);
    EXPECT_TRUE(pragmas.has_value());
    return std::move(*opened);
  }

  // `values` is the SQL list of values for the named columns.
  void exec(const std::string& sql) { connection.exec(sql); }
};

}  // namespace kestrelyn::host_resolver::testrows
