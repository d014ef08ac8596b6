// Deliveries to loopback stand-ins of the services: the exact requests that arrive, what counts
// as delivered, time-outs, redirects and cancellation. Telegram and Discord have fixed hosts, so
// their stand-in is reached through injected endpoints, which only tests can set.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/base64.hpp"
#include "core/notifier/external_delivery.hpp"
#include "tests/support/await.hpp"
#include "tests/support/capture_server.hpp"
#include "tests/support/loopback_port.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kestrelyn::notifier;
using kestrelyn::async::CancellationToken;
using kestrelyn::ipc::ChannelKind;
using kestrelyn::ipc::NotificationChannelRecord;
using kestrelyn::test::CaptureAnswer;
using kestrelyn::test::CaptureServer;
using kestrelyn::test::CaptureTransport;
using kestrelyn::test::CapturedRequest;
using kestrelyn::test::run_awaitable;
using kestrelyn::test::ScopedEnv;

NotificationChannelRecord external_channel(ChannelKind kind, std::string url) { return {"c1", "C", kind, std::move(url), true, false}; }

DeliverySettings settings_for(const CaptureServer& server) {
  DeliverySettings settings;
  settings.endpoints = {server.base_url(), server.base_url()};
  // Short enough that a silent stand-in fails the test quickly, long enough for a busy machine.
  settings.limits.connect_timeout = 5s;
  settings.limits.total_timeout = 10s;
  return settings;
}

std::expected<void, NotifierError> deliver(NotificationChannelRecord record, std::optional<std::string> secret,
                                           DeliverySettings settings, CancellationToken token = {}) {
  return run_awaitable(
      dispatch_external_message(std::move(record), std::move(secret), "Disk full", "/var is at 99%", settings, token));
}

struct Expected {
  std::string name;
  NotificationChannelRecord channel;
  std::optional<std::string> secret;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // every one that must be there
  std::optional<std::string> content_type;                   // none: no Content-Type at all
  std::string body;
};

TEST(ExternalDelivery, EachServiceReceivesItsExactRequest) {
  CaptureServer server;
  const auto authority = server.authority();
  const std::vector<Expected> cases = {
      {"telegram", external_channel(ChannelKind::Telegram, "telegram://{{secret_ref}}@telegram?chats=42"), "123:ABC",
       "/bot123:ABC/sendMessage", {}, "application/json", R"({"chat_id":"42","text":"Disk full\n/var is at 99%"})"},
      {"discord", external_channel(ChannelKind::Discord, "discord://{{secret_ref}}@98765"), "hook-token",
       "/api/webhooks/98765/hook-token", {}, "application/json", R"({"content":"Disk full\n/var is at 99%"})"},
      {"ntfy", external_channel(ChannelKind::Ntfy, "ntfy://bob:{{secret_ref}}@" + authority + "/alerts?scheme=http&p=1"), "pw",
       "/alerts?p=1",
       {{"Title", "Disk full"}, {"Authorization", "Basic " + kestrelyn::base::text::base64_encode("bob:pw")}},
       std::nullopt, "/var is at 99%"},
      {"gotify", external_channel(ChannelKind::Gotify, "gotify://" + authority + "/app/{{secret_ref}}?disabletls=1"), "G0T",
       "/app/message?token=G0T", {}, "application/x-www-form-urlencoded", "title=Disk+full&message=%2Fvar+is+at+99%25"},
      {"webhook", external_channel(ChannelKind::Webhook, "generic+http://" + authority + "/hook?k=v"), std::nullopt,
       "/hook?k=v", {}, "application/json", R"({"body":"/var is at 99%","title":"Disk full"})"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto delivered = deliver(c.channel, c.secret, settings_for(server));
    ASSERT_TRUE(delivered) << c.name << ": " << describe(delivered.error());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), i + 1) << c.name;
    const auto& request = requests.back();
    EXPECT_EQ(request.method, "POST") << c.name;
    EXPECT_EQ(request.target, c.target) << c.name;
    for (const auto& [name, value] : c.headers) EXPECT_EQ(request.header(name), value) << c.name << " " << name;
    EXPECT_EQ(request.header("Content-Type"), c.content_type) << c.name;
    if (c.headers.empty()) { EXPECT_EQ(request.header("Authorization"), std::nullopt) << c.name; }
    EXPECT_EQ(request.body, c.body) << c.name;
  }
}

TEST(ExternalDelivery, HttpsStandInIsTrustedThroughSslCertFile) {
  CaptureServer server(CaptureTransport::Https);
  kestrelyn::test::TempDir dir("nd");
  const auto ca = kestrelyn::test::write_file(dir / "ca.pem", server.ca_pem());
  const auto record = external_channel(ChannelKind::Ntfy, "ntfy://bob:{{secret_ref}}@" + server.authority() + "/alerts");
  {
    ScopedEnv untrusted("SSL_CERT_FILE", std::nullopt);
    auto refused = deliver(record, "tls-pw", settings_for(server));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, NotifierErrorKind::Http);
    EXPECT_EQ(describe(refused.error()).find("tls-pw"), std::string::npos);
  }
  ScopedEnv trusted("SSL_CERT_FILE", ca.string());
  auto delivered = deliver(record, "tls-pw", settings_for(server));
  ASSERT_TRUE(delivered) << describe(delivered.error());
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().target, "/alerts");
  EXPECT_EQ(requests.back().header("Authorization"), "Basic " + kestrelyn::base::text::base64_encode("bob:tls-pw"));
  EXPECT_EQ(requests.back().header("Content-Type"), std::nullopt);
}

TEST(ExternalDelivery, AFailingRequestStopsTheRestOfTheChannel) {
  CaptureServer server;
  server.answer_in_turn("/bottok/sendMessage", {CaptureAnswer{}, CaptureAnswer{.status = 403}});
  auto delivered = deliver(external_channel(ChannelKind::Telegram, "telegram://{{secret_ref}}@telegram?chats=1,2,3"), "tok",
                           settings_for(server));
  ASSERT_FALSE(delivered);
  EXPECT_EQ(describe(delivered.error()), "notification service answered 403 Forbidden");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u) << "nothing after the refused request";
  EXPECT_EQ(requests[0].body, R"({"chat_id":"1","text":"Disk full\n/var is at 99%"})");
  EXPECT_EQ(requests[1].body, R"({"chat_id":"2","text":"Disk full\n/var is at 99%"})");
}

TEST(ExternalDelivery, StatusesBelow400AreDeliveredOthersAreHttpErrors) {
  CaptureServer server;
  struct Case {
    unsigned status;
    std::string error;  // empty: delivered
  };
  for (const auto& c : {Case{200, ""}, Case{204, ""}, Case{404, "notification service answered 404 Not Found"},
                        Case{500, "notification service answered 500 Internal Server Error"}}) {
    server.answer("/hook", CaptureAnswer{.status = c.status, .body = "ignored"});
    auto delivered = deliver(external_channel(ChannelKind::Webhook, "generic+http://" + server.authority() + "/hook"),
                             std::nullopt, settings_for(server));
    if (c.error.empty()) {
      EXPECT_TRUE(delivered) << c.status;
    } else {
      ASSERT_FALSE(delivered) << c.status;
      EXPECT_EQ(describe(delivered.error()), c.error);
      EXPECT_EQ(delivered.error().kind, NotifierErrorKind::Http);
    }
  }
}

TEST(ExternalDelivery, RefusedConnectionIsAnHttpErrorWithoutTheToken) {
  DeliverySettings settings;
  settings.endpoints.telegram = "http://127.0.0.1:" + std::to_string(kestrelyn::test::free_loopback_port());
  auto delivered = deliver(external_channel(ChannelKind::Telegram, "telegram://{{secret_ref}}@telegram?chats=1"),
                           "987654:SECRET-TOKEN", settings);
  ASSERT_FALSE(delivered);
  EXPECT_EQ(delivered.error().kind, NotifierErrorKind::Http);
  const auto text = describe(delivered.error());
  EXPECT_TRUE(text.starts_with("notification request failed: ")) << text;
  EXPECT_EQ(text.find("SECRET-TOKEN"), std::string::npos) << text;
  EXPECT_EQ(text.find("/bot"), std::string::npos) << text;
}

TEST(ExternalDelivery, AServiceThatNeverAnswersFailsWithinTheTimeOut) {
  CaptureServer server;
  server.answer("/hook", CaptureAnswer{.never_answer = true});
  auto settings = settings_for(server);
  settings.limits.total_timeout = 300ms;
  auto delivered = deliver(external_channel(ChannelKind::Webhook, "generic+http://" + server.authority() + "/hook"),
                           std::nullopt, settings);
  ASSERT_FALSE(delivered);
  EXPECT_EQ(delivered.error().kind, NotifierErrorKind::Http);
  EXPECT_NE(describe(delivered.error()).find("timed out"), std::string::npos) << describe(delivered.error());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ExternalDelivery, CancellationEndsAStuckDelivery) {
  CaptureServer server;
  server.answer("/hook", CaptureAnswer{.never_answer = true});
  CancellationToken token;
  std::thread canceller([&] {
    if (server.wait_for_requests(1, 30s)) token.cancel();
  });
  // The total time-out is the default half minute: only the cancellation can end this early.
  DeliverySettings settings;
  auto delivered = deliver(external_channel(ChannelKind::Webhook, "generic+http://" + server.authority() + "/hook"),
                           std::nullopt, settings, token);
  canceller.join();
  ASSERT_FALSE(delivered);
  EXPECT_EQ(describe(delivered.error()), "notification request failed: the request was cancelled");
}

TEST(ExternalDelivery, RedirectsAreFollowedOnlyWithinTheOrigin) {
  CaptureServer service;
  CaptureServer elsewhere;
  service.answer("/old", CaptureAnswer{.status = 307, .headers = {{"Location", "/new"}}});
  service.answer("/away", CaptureAnswer{.status = 307, .headers = {{"Location", elsewhere.base_url() + "/catch"}}});
  const auto ntfy = [&](const std::string& path) {
    return external_channel(ChannelKind::Ntfy, "ntfy://bob:{{secret_ref}}@" + service.authority() + path + "?scheme=http");
  };

  auto followed = deliver(ntfy("/old"), "pw", settings_for(service));
  ASSERT_TRUE(followed) << describe(followed.error());
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/new");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, "/var is at 99%");
  EXPECT_EQ(requests[1].header("Authorization"), requests[0].header("Authorization"));

  auto refused = deliver(ntfy("/away"), "pw", settings_for(service));
  ASSERT_FALSE(refused);
  EXPECT_EQ(describe(refused.error()),
            "notification service answered 307 Temporary Redirect with a redirect to another origin, which is not "
            "followed");
  EXPECT_TRUE(elsewhere.requests().empty()) << "the credentials never reach the other origin";

  service.answer("/loop", CaptureAnswer{.status = 308, .headers = {{"Location", "/loop"}}});
  auto looping = deliver(ntfy("/loop"), "pw", settings_for(service));
  ASSERT_FALSE(looping);
  EXPECT_EQ(describe(looping.error()), "notification service answered 308 Permanent Redirect after 5 redirects");
}

TEST(ExternalDelivery, SameOriginComparesSchemeHostAndPort) {
  EXPECT_TRUE(same_origin("http://127.0.0.1:80/a", "http://127.0.0.1/b?x"));
  EXPECT_TRUE(same_origin("https://Example.COM/a", "https://example.com:443/c"));
  EXPECT_FALSE(same_origin("http://127.0.0.1:8080/a", "http://127.0.0.1:8081/a"));
  EXPECT_FALSE(same_origin("https://h/a", "http://h/a"));
  EXPECT_FALSE(same_origin("https://h/a", "https://h.evil/a"));
  EXPECT_FALSE(same_origin("https://h/a", "not a url"));
}

}  // namespace
