// The alert engine's deliveries: channels prepared on the database side, delivered one after
// another, each with its own result, and the list of channels an alert event records.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>

#include "core/db/baseline.hpp"
#include "core/db/connection.hpp"
#include "core/db/pragmas.hpp"
#include "core/notifier/alert_delivery.hpp"
#include "core/notifier/repository.hpp"
#include "tests/support/await.hpp"
#include "tests/support/capture_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace kestrelyn::notifier;
using kestrelyn::test::CaptureAnswer;
using kestrelyn::test::CaptureServer;
using kestrelyn::test::run_awaitable;
using kestrelyn::test::ScopedEnv;
using kestrelyn::test::TempDir;

TEST(AlertDelivery, EachChannelHasItsOwnResultAndOnlyDeliveredOnesAreListed) {
  TempDir dir("ad");
  ScopedEnv enabled(kSecretStoreVariable, std::nullopt);
  ASSERT_TRUE(kestrelyn::db::reconcile(dir / "kestrelyn.db"));
  auto connection = kestrelyn::db::open_connection(dir / "kestrelyn.db");
  ASSERT_TRUE(connection);
  ASSERT_TRUE(kestrelyn::db::apply_required_pragmas(*connection));

  CaptureServer service;
  service.answer("/broken", CaptureAnswer{.status = 500});
  const FileSecretStore store(FileSecretStore::path_in(dir.path()));
  auto good = NotificationRepository::upsert_external_channel(*connection, store, std::nullopt, "good",
                                                              "generic+http://" + service.authority() + "/ok", false);
  auto bad = NotificationRepository::upsert_external_channel(*connection, store, std::nullopt, "bad",
                                                             "generic+http://" + service.authority() + "/broken", true);
  ASSERT_TRUE(good && bad);

  // No desktop application: the built-in channel is skipped, not failed.
  auto facade = AlertDeliveryFacade::for_data_dir(dir.path());
  std::vector<std::pair<std::string, PreparedNotificationDelivery>> prepared;
  for (const auto& id : {std::string("system-default"), good->id, std::string("missing"), bad->id}) {
    auto target = facade->prepare(*connection, id);
    if (id == "missing") {
      ASSERT_FALSE(target);
      EXPECT_EQ(describe(target.error()), "Notification channel missing was not found");
      continue;
    }
    ASSERT_TRUE(target) << id;
    prepared.emplace_back(id, std::move(*target));
  }

  auto results = run_awaitable(deliver_to_channels(facade, std::move(prepared), "Container exited", "web exited 1", {}));
  ASSERT_EQ(results.size(), 3u);
  ASSERT_TRUE(results[0].result);
  EXPECT_EQ(results[0].result->kind, DeliveryOutcomeKind::Skipped);
  EXPECT_EQ(results[0].result->reason, "GUI IPC discovery is missing");
  ASSERT_TRUE(results[1].result) << "a disabled channel is delivered like an enabled one";
  EXPECT_EQ(results[1].result->kind, DeliveryOutcomeKind::Delivered);
  ASSERT_FALSE(results[2].result);

  EXPECT_EQ(delivered_channel_ids(results), std::vector<std::string>{good->id});
  EXPECT_EQ(delivery_warning(results[0]), "alerts delivery skipped channel=system-default reason=GUI IPC discovery is missing");
  EXPECT_EQ(delivery_warning(results[1]), std::nullopt);
  EXPECT_EQ(delivery_warning(results[2], "alerts threshold"),
            "alerts threshold delivery error channel=" + bad->id +
                " error=notification service answered 500 Internal Server Error");

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"body":"web exited 1","title":"Container exited"})");
}

TEST(AlertDelivery, ACancelledRoundSendsNothingMore) {
  TempDir dir("ad");
  CaptureServer service;
  auto facade = AlertDeliveryFacade::for_data_dir(dir.path());
  std::vector<std::pair<std::string, PreparedNotificationDelivery>> prepared;
  prepared.emplace_back("c", ExternalTarget{{"c", "c", kestrelyn::ipc::ChannelKind::Webhook,
                                             "generic+http://" + service.authority() + "/x", true, false},
                                            std::nullopt});
  kestrelyn::async::CancellationToken token;
  token.cancel();
  auto results = run_awaitable(deliver_to_channels(facade, std::move(prepared), "T", "B", token));
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
