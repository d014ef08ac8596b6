// Notification channels in the real daemon over HTTP: secrets only in the owner-only secret file,
// test messages arriving at loopback stand-ins of the services exactly as the services expect
// them, the desktop relay, and the coded answers of every refusal.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/base64.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/e2e/dispatch_daemon.hpp"
#include "tests/support/capture_server.hpp"

namespace {

using kestrelyn::ipc::Json;
using kestrelyn::test::CaptureAnswer;
using kestrelyn::test::CaptureServer;
using kestrelyn::test::CaptureTransport;
using kestrelyn::test::DaemonProcess;
using kestrelyn::test::LoopbackHttp;
using kestrelyn::test::DispatchDaemon;
using kestrelyn::test::HttpReply;
using kestrelyn::test::read_file;
using kestrelyn::test::TempDir;
using kestrelyn::test::write_file;

const std::string kTitle = "Kestrelyn test";
const std::string kBody = "Homelab notifications are working";

mode_t mode_bits_of(const std::filesystem::path& path) {
  struct stat status{};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

HttpReply call(const DispatchDaemon& daemon, const std::string& rpc, const Json& params, bool confirm = false) {
  Json body = {{"params", params}};
  if (confirm) body["confirm"] = true;
  return daemon.post("/v1/call/" + rpc, body.dump());
}

Json create(const DispatchDaemon& daemon, const std::string& name, const std::string& url) {
  auto reply = call(daemon, "notification_create", {{"name", name}, {"url", url}}, true);
  EXPECT_EQ(reply.status, 200u) << reply.body;
  return Json::parse(reply.body, nullptr, false);
}

Json error_of(const HttpReply& reply) { return Json::parse(reply.body, nullptr, false); }

// The HTTPS stand-in's authority, trusted by the daemon through SSL_CERT_FILE.
struct TrustedDaemon {
  TempDir certs{"nc"};
  CaptureServer tls{CaptureTransport::Https};
  std::filesystem::path ca = write_file(certs / "ca.pem", tls.ca_pem());
  DispatchDaemon daemon{{"SSL_CERT_FILE=" + ca.string()}};
};

TEST(NotificationsDaemon, ChannelSecretsStayInTheOwnerOnlySecretFile) {
  DispatchDaemon daemon;
  struct Case {
    std::string url;
    std::string secret;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"telegram://555:tg-secret-1@telegram?chats=1", "555:tg-secret-1", "telegram"},
      {"discord://dc-secret-2@77", "dc-secret-2", "discord"},
      {"ntfy://bob:nt-secret-3@ntfy.example/alerts", "nt-secret-3", "ntfy"},
      {"gotify://g.example/go-secret-4", "go-secret-4", "gotify"},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    auto record = create(daemon, c.kind + " channel", c.url);
    EXPECT_EQ(record.at("kind"), c.kind);
    EXPECT_EQ(record.at("enabled"), true) << "enabled by default";
    EXPECT_EQ(record.at("isBuiltin"), false);
    EXPECT_EQ(record.dump().find(c.secret), std::string::npos) << record.dump();
    ids.push_back(record.at("id"));
  }
  auto hook = create(daemon, "hook", "generic+http://hooks.example/in");
  EXPECT_EQ(hook.at("redactedUrl"), "generic+http://hooks.example/in");

  const auto secrets_path = daemon.data() / "secrets" / "notification-channels.json";
  EXPECT_EQ(mode_bits_of(secrets_path), 0600u);
  EXPECT_EQ(mode_bits_of(secrets_path.parent_path()), 0700u);
  auto secrets = Json::parse(read_file(secrets_path));
  ASSERT_EQ(secrets.size(), cases.size()) << secrets.dump();
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(secrets.at(ids[i]), cases[i].secret);

  auto listed = call(daemon, "notification_list", nullptr);
  ASSERT_EQ(listed.status, 200u);
  auto channels = Json::parse(listed.body);
  ASSERT_EQ(channels.size(), cases.size() + 2);
  EXPECT_EQ(channels[0].dump(),
            R"({"enabled":true,"id":"system-default","isBuiltin":true,"kind":"system","name":"System Notifications","redactedUrl":null})");
  const auto database = read_file(daemon.data() / "kestrelyn.db") + read_file(daemon.data() / "kestrelyn.db-wal");
  for (const auto& c : cases) {
    EXPECT_EQ(listed.body.find(c.secret), std::string::npos) << c.secret;
    EXPECT_EQ(database.find(c.secret), std::string::npos) << c.secret;
  }

  auto deleted = call(daemon, "notification_delete", {{"channelId", ids[0]}}, true);
  EXPECT_EQ(deleted.status, 200u);
  EXPECT_EQ(deleted.body, "null");
  EXPECT_FALSE(Json::parse(read_file(secrets_path)).contains(ids[0]));
}

TEST(NotificationsDaemon, TestMessagesReachEachServiceAsItExpects) {
  TrustedDaemon setup;
  CaptureServer plain;
  const auto& daemon = setup.daemon;
  struct Case {
    std::string url;
    const CaptureServer* server;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> content_type;
    std::string body;
  };
  const std::vector<Case> cases = {
      // ntfy over HTTPS, as ntfy URLs are by default.
      {"ntfy://bob:s3cret@" + setup.tls.authority() + "/alerts?priority=4", &setup.tls, "/alerts?priority=4",
       {{"Title", kTitle}, {"Authorization", "Basic " + kestrelyn::base::text::base64_encode("bob:s3cret")}},
       std::nullopt, kBody},
      {"gotify://" + plain.authority() + "/app/G0T?disabletls=yes", &plain, "/app/message?token=G0T", {},
       "application/x-www-form-urlencoded", "title=Kestrelyn+test&message=Homelab+notifications+are+working"},
      {"generic+http://" + plain.authority() + "/hook?k=v", &plain, "/hook?k=v", {}, "application/json",
       R"({"body":"Homelab notifications are working","title":"Kestrelyn test"})"},
      {"generic://" + setup.tls.authority() + "/secure", &setup.tls, "/secure", {}, "application/json",
       R"({"body":"Homelab notifications are working","title":"Kestrelyn test"})"},
  };
  for (const auto& c : cases) {
    auto record = create(daemon, "stand-in", c.url);
    // A disabled channel is tested all the same.
    auto disabled = call(daemon, "notification_update",
                         {{"id", record.at("id")}, {"name", "stand-in"}, {"url", c.url}, {"enabled", false}}, true);
    ASSERT_EQ(disabled.status, 200u) << disabled.body;
    const auto before = c.server->requests().size();
    auto sent = call(daemon, "notification_send_test", {{"channelId", record.at("id")}});
    ASSERT_EQ(sent.status, 200u) << c.url << ": " << sent.body;
    EXPECT_EQ(sent.body, "null");
    const auto requests = c.server->requests();
    ASSERT_EQ(requests.size(), before + 1) << c.url;
    const auto& request = requests.back();
    EXPECT_EQ(request.method, "POST") << c.url;
    EXPECT_EQ(request.target, c.target) << c.url;
    for (const auto& [name, value] : c.headers) EXPECT_EQ(request.header(name), value) << c.url << " " << name;
    EXPECT_EQ(request.header("Content-Type"), c.content_type) << c.url;
    EXPECT_EQ(request.body, c.body) << c.url;
  }
}

TEST(NotificationsDaemon, ServiceFailuresAreAnsweredWithoutTheSecret) {
  DispatchDaemon daemon;
  CaptureServer service;
  CaptureServer elsewhere;
  service.answer("/alerts", CaptureAnswer{.status = 307, .headers = {{"Location", elsewhere.base_url() + "/x"}}});
  service.answer("/down/message", CaptureAnswer{.status = 503});
  auto redirected = create(daemon, "r", "ntfy://bob:hush-hush@" + service.authority() + "/alerts?scheme=http");
  auto sent = call(daemon, "notification_send_test", {{"channelId", redirected.at("id")}});
  EXPECT_EQ(sent.status, 500u);
  EXPECT_EQ(error_of(sent).at("error"),
            "notification service answered 307 Temporary Redirect with a redirect to another origin, which is not "
            "followed");
  EXPECT_TRUE(elsewhere.requests().empty());

  auto down = create(daemon, "d", "gotify://" + service.authority() + "/down/hush-token?disabletls=1");
  auto failed = call(daemon, "notification_send_test", {{"channelId", down.at("id")}});
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, R"({"error":"notification service answered 503 Service Unavailable"})");
  ASSERT_FALSE(service.requests().empty());
  EXPECT_EQ(service.requests().back().target, "/down/message?token=hush-token");
}

TEST(NotificationsDaemon, DesktopRelayAndItsAbsence) {
  DispatchDaemon daemon;
  auto absent = call(daemon, "notification_send_test", {{"channelId", "system-default"}});
  EXPECT_EQ(absent.status, 503u);
  EXPECT_EQ(absent.body,
            R"({"error":{"code":"notification_sink_unavailable","message":"GUI IPC discovery is missing"}})");

  CaptureServer gui;
  gui.answer("/_ipc/ping", CaptureAnswer{.body = R"({"version":1,"pid":7,"startedAt":"2026-01-01T00:00:00Z"})"});
  write_file(daemon.data() / "ipc.json", R"({"version":1,"pid":7,"port":)" + std::to_string(gui.port()) +
                                             R"(,"token":"gui-token","startedAt":"2026-01-01T00:00:00Z"})");
  auto delivered = call(daemon, "notification_send_test", {{"channelId", "system-default"}});
  EXPECT_EQ(delivered.status, 200u) << delivered.body;
  EXPECT_EQ(delivered.body, "null");
  const auto requests = gui.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/v1/gui/system-notification");
  EXPECT_EQ(requests[1].body, R"({"title":"Kestrelyn test","body":"Homelab notifications are working"})");

  gui.answer("/v1/gui/system-notification", CaptureAnswer{.status = 500, .body = "no"});
  auto refused = call(daemon, "notification_send_test", {{"channelId", "system-default"}});
  EXPECT_EQ(refused.status, 500u);
  EXPECT_EQ(error_of(refused).at("error"), "GUI system notification relay returned 500 Internal Server Error: no");
}

TEST(NotificationsDaemon, RefusalsAreCodedAnswers) {
  DispatchDaemon daemon;
  struct Case {
    std::string rpc;
    Json params;
    bool confirm;
    unsigned status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"notification_delete", {{"channelId", "system-default"}}, true, 409,
       R"({"error":{"code":"notification_conflict","message":"Cannot delete the built-in system notification channel"}})"},
      {"notification_update", {{"id", "nope"}, {"name", "n"}, {"url", "generic://h/x"}}, true, 404,
       R"({"error":{"code":"notification_channel_not_found","message":"Notification channel nope was not found"}})"},
      {"notification_create", {{"name", "n"}, {"url", "slack://x"}}, true, 400,
       R"({"error":{"code":"notification_invalid_input","message":"Unsupported notification URL scheme: slack"}})"},
      {"notification_create", {{"name", "n"}, {"url", "::"}}, true, 400,
       R"({"error":{"code":"notification_invalid_input","message":"invalid notification notification URL: relative URL without a base"}})"},
      {"notification_send_test", {{"channelId", "nope"}}, false, 404,
       R"({"error":{"code":"notification_channel_not_found","message":"Notification channel nope was not found"}})"},
  };
  for (const auto& c : cases) {
    auto reply = call(daemon, c.rpc, c.params, c.confirm);
    EXPECT_EQ(reply.status, c.status) << c.rpc << " " << reply.body;
    EXPECT_EQ(reply.body, c.body) << c.rpc;
  }
  auto unconfirmed = call(daemon, "notification_create", {{"name", "n"}, {"url", "generic://h/x"}});
  EXPECT_EQ(unconfirmed.status, 400u) << unconfirmed.body;
}

TEST(NotificationsDaemon, SwitchedOffSecretStoreRefusesChannelsWithSecrets) {
  DispatchDaemon daemon({"KESTRELYN_NOTIFICATION_SECRET_STORE=Disabled"});
  auto refused = call(daemon, "notification_create", {{"name", "tg"}, {"url", "telegram://t@telegram?chats=1"}}, true);
  EXPECT_EQ(refused.status, 500u);
  EXPECT_EQ(refused.body,
            R"({"error":"notification secret store is disabled by KESTRELYN_NOTIFICATION_SECRET_STORE=disabled"})");
  auto listed = call(daemon, "notification_list", nullptr);
  EXPECT_EQ(Json::parse(listed.body).size(), 1u);
  auto hook = create(daemon, "hook", "generic://h/x");
  EXPECT_EQ(hook.at("kind"), "webhook");
  EXPECT_FALSE(std::filesystem::exists(daemon.data() / "secrets"));
}

// A service that takes the request and never answers holds its delivery only until shutdown's
// grace ends: the delivery is cancelled then, far sooner than its own time-out.
TEST(NotificationsDaemon, ShutdownDoesNotWaitOnAStuckService) {
  using namespace std::chrono_literals;
  CaptureServer stuck;
  stuck.answer("/hook", CaptureAnswer{.never_answer = true});
  TempDir data("kd");
  auto process = DaemonProcess::start(data.path(), {"KESTRELYN_DAEMON_SHUTDOWN_GRACE_MS=200"});
  auto text = kestrelyn::test::wait_for_discovery_text(data / "daemon-ipc.json", process.pid(), 30s);
  ASSERT_TRUE(text) << process.stderr_text();
  auto discovery = kestrelyn::ipc::from_text<kestrelyn::ipc::IpcDiscovery>(*text);
  ASSERT_TRUE(discovery);
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Authorization", "Bearer " + discovery->token}, {"Content-Type", "application/json"}};
  LoopbackHttp http(discovery->port);
  Json body = {{"confirm", true},
               {"params", {{"name", "stuck"}, {"url", "generic+http://" + stuck.authority() + "/hook"}}}};
  auto created = http.request("POST", "/v1/call/notification_create", headers, body.dump());
  ASSERT_EQ(created.status, 200u) << created.body;
  const auto id = Json::parse(created.body).at("id").get<std::string>();

  std::thread sender([&] {
    try {
      LoopbackHttp test_http(discovery->port);
      Json test = {{"params", {{"channelId", id}}}};
      test_http.request("POST", "/v1/call/notification_send_test", headers, test.dump());
    } catch (const std::exception&) {
      // The daemon may close the connection without an answer as it stops.
    }
  });
  const bool reached = stuck.wait_for_requests(1, 30s);
  process.send(SIGTERM);
  // Well inside the delivery's own 30 s time-out.
  auto exit = process.wait_exit(20s);
  sender.join();
  ASSERT_TRUE(reached) << "the test message never reached the stand-in";
  ASSERT_TRUE(exit) << "the daemon waited on the stuck delivery";
  EXPECT_EQ(exit->code, 0) << process.stderr_text();
}

}  // namespace
