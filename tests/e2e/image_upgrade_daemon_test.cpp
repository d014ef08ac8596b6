// The shipped daemon runs the image upgrade check as its scheduled task: a watched container of
// a TLS registry image is found up to date, then out of date once a newer image is pushed under
// the same tag, and the notice waits while the desktop channel has no application to show it.

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "tests/core/image_upgrade/upgrade_engine_support.hpp"
#include "tests/e2e/dispatch_daemon.hpp"
#include "tests/support/fixtures.hpp"

namespace {

namespace ipc = kestrelyn::ipc;
using namespace std::chrono_literals;
using kestrelyn::image_upgrade::testing::PublishedImage;
using kestrelyn::test::DispatchDaemon;

constexpr std::string_view kTask = "image-upgrade-check-default";

class UpgradeDaemon {
 public:
  UpgradeDaemon() : daemon_({"SSL_CERT_FILE=" + kestrelyn::test::registry_ca_file()}) {
    std::ofstream settings(daemon_.data() / "persist.json");
    settings << ipc::Json{{"persist", {{"dockerSocketPath", kestrelyn::test::docker_fixture().socket}}}}.dump();
  }

  // Starts a run of the seeded task and waits for it to finish; the run record.
  ipc::Json run_check() const {
    std::string run_id;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The worker may be running the task on its own schedule right now: 409 until it ends.
    while (run_id.empty() && std::chrono::steady_clock::now() < deadline) {
      auto reply = daemon_.post("/v1/call/scheduler_run_now",
                                R"({"confirm":true,"params":{"taskId":")" + std::string(kTask) + R"("}})");
      if (reply.status == 200) {
        run_id = ipc::Json::parse(reply.body).at("runId").get<std::string>();
      } else {
        EXPECT_EQ(reply.status, 409u) << reply.body;
        if (reply.status != 409) return {};
        std::this_thread::sleep_for(50ms);
      }
    }
    while (std::chrono::steady_clock::now() < deadline) {
      auto reply = daemon_.post("/v1/call/scheduler_list_runs", R"({"taskId":")" + std::string(kTask) + R"("})");
      EXPECT_EQ(reply.status, 200u) << reply.body;
      for (const auto& run : ipc::Json::parse(reply.body, nullptr, false)) {
        if (run.value("id", "") == run_id && run.value("status", "") != "running") return run;
      }
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "run " << run_id << " did not finish";
    return {};
  }

  std::string column(const std::string& sql) const {
    SQLite::Database database((daemon_.data() / "kestrelyn.db").string(), SQLite::OPEN_READWRITE);
    SQLite::Statement query(database, sql);
    if (!query.executeStep()) return "<no row>";
    auto value = query.getColumn(0);
    return value.isNull() ? "<null>" : value.getString();
  }

  void watch(const std::string& reference) const {
    SQLite::Database database((daemon_.data() / "kestrelyn.db").string(), SQLite::OPEN_READWRITE);
    SQLite::Statement insert(database,
                             "INSERT INTO image_upgrade_watches (id, host_id, image_ref) VALUES ('w', 'LOCALHOST', ?1)");
    insert.bind(1, reference);
    insert.exec();
  }

 private:
  DispatchDaemon daemon_;
};

TEST(ImageUpgradeDaemon, ScheduledCheckFindsTheNewerImageOfAWatchedContainer) {
  REQUIRE_FIXTURE("docker");
  REQUIRE_FIXTURE("tls-registry");
  PublishedImage image(kestrelyn::test::tls_registry_fixture(), "1");
  image.run_container();
  UpgradeDaemon daemon;
  daemon.watch(image.reference());

  auto first = daemon.run_check();
  EXPECT_EQ(first.value("status", ""), "success") << first;
  EXPECT_EQ(daemon.column("SELECT last_status || ' ' || last_remote_digest FROM image_upgrade_watches"),
            "up_to_date " + image.first_digest());

  auto newer = image.publish_second_image();
  auto second = daemon.run_check();
  EXPECT_EQ(second.value("status", ""), "success") << second;
  EXPECT_EQ(daemon.column("SELECT last_status || ' ' || last_remote_digest FROM image_upgrade_watches"),
            "upgrade_available " + newer);
  // No desktop application runs beside this daemon: the desktop channel is skipped, so the
  // upgrade is not marked announced and is offered again by the next run.
  EXPECT_EQ(daemon.column("SELECT notified FROM image_upgrade_checks WHERE status = 'upgrade_available'"), "0");
  EXPECT_EQ(daemon.column("SELECT last_notified_digest FROM image_upgrade_watches"), "<null>");
}

}  // namespace
