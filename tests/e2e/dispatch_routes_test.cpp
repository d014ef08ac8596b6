// The daemon's procedure surface over HTTP: the bearer check, the route table's refusals, the
// error bodies of the dispatcher, and the schema routes.

#include <gtest/gtest.h>

#include "tests/e2e/dispatch_daemon.hpp"
#include "tests/support/raw_http_client.hpp"

namespace kestrelyn::test {
namespace {

using ipc::Json;

// One daemon for the whole suite: every test here only reads.
class DispatchRoutes : public ::testing::Test {
 protected:
  // Created once before the suite's first test and deleted after its last. The pointer is reset so
  // that nothing later sees a freed object.
  static void SetUpTestSuite() { daemon_ = new DispatchDaemon(); }
  static void TearDownTestSuite() {
    delete daemon_;
    daemon_ = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite.
  static DispatchDaemon& daemon() { return *daemon_; }

 private:
  static DispatchDaemon* daemon_;
};

DispatchDaemon* DispatchRoutes::daemon_ = nullptr;

// Each Authorization value is sent to the ping route and to a procedure route. Only "Bearer "
// followed by the full token gets in. The last row drops the token's final character.
TEST_F(DispatchRoutes, BearerMustBeExact) {
  const auto& token = daemon().token();
  struct Row {
    std::optional<std::string> authorization;
    unsigned status;
  };
  const std::vector<Row> rows = {
      {"Bearer " + token, 200},
      {std::nullopt, 401},
      {"bearer " + token, 401},
      {"Bearer  " + token, 401},
      {"Bearer " + token + " ", 401},
      {token, 401},
      {"Bearer " + token.substr(0, token.size() - 1), 401},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.authorization.value_or("<none>"));
    Headers headers;
    if (row.authorization) headers.emplace_back("Authorization", *row.authorization);
    LoopbackHttp http(daemon().port());
    auto ping = http.request("GET", "/_ipc/ping", headers);
    EXPECT_EQ(ping.status, row.status);
    // Content-Type is added after the ping, so only the POST carries it.
    headers.emplace_back("Content-Type", "application/json");
    auto call = http.request("POST", "/v1/system/ping", headers, "{}");
    // For rows that should pass, only ping's status is checked; the procedure call's answer is not
    // examined.
    if (row.status == 401) {
      EXPECT_EQ(ping.body, "");
      EXPECT_EQ(call.status, 401u);
      EXPECT_EQ(call.body, "");
    }
  }
}

// Every header counts however the head arrives: a host named early in a long head is the host
// the call acts on, and the token at its end still lets it in.
TEST_F(DispatchRoutes, ALongHeadInPiecesReadsAsInOneRead) {
  // 4200 bytes of padding push the head past 4096. The 4096-byte split therefore cuts inside
  // X-Pad, and the Authorization line arrives in a later piece than the host header.
  const std::string pad(4200, 'p');
  // The host header names a host that does not exist. The expected 404 "unknown host" shows that
  // this early header was read even though the token comes last.
  const std::string call = "POST /v1/call/list_container HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "X-Kestrelyn-Host: no-such-host\r\nX-Pad: " + pad +
                           "\r\nAuthorization: Bearer " + daemon().token() +
                           "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  // A head of 16 KiB exactly, the token last.
  const std::string ping_start = "GET /_ipc/ping HTTP/1.1\r\nX-Pad: ";
  const std::string ping_end = "\r\nAuthorization: Bearer " + daemon().token() + "\r\n\r\n";
  // Padding = 16384 minus both fixed parts, so the whole ping head, including its final blank
  // line, is exactly 16 KiB.
  const std::string ping =
      ping_start + std::string(16 * 1024 - ping_start.size() - ping_end.size(), 'p') + ping_end;
  for (const auto& [request, answer] :
       {std::pair{call, std::string(R"(HTTP/1.1 404 Not Found|{"error":"unknown host"})")},
        std::pair{ping, std::string("HTTP/1.1 200 OK|")}}) {
    // Split points: none (one write), after every byte, at every line end, and every 4096 bytes.
    // The trace counts pieces as split points plus one.
    for (const auto& pieces : {std::vector<std::size_t>{}, pieces_of(1, request.size()),
                               at_line_ends(request), pieces_of(4096, request.size())}) {
      SCOPED_TRACE(request.substr(0, 30) + " in " + std::to_string(pieces.size() + 1) + " pieces");
      RawClient client(daemon().port());
      client.send_in_pieces(request, pieces);
      auto got = client.read_answer();
      // Only a prefix of the answer is compared, so headers and body bytes past it do not matter.
      EXPECT_TRUE(got.starts_with(answer)) << got;
    }
  }
}

TEST_F(DispatchRoutes, RefusalsOfTheHttpLayer) {
  LoopbackHttp http(daemon().port());
  // An unknown path is 404 before the token is looked at.
  EXPECT_EQ(http.request("GET", "/v1/no/such/path").status, 404u);
  // A ":stream" suffix on a route that has no stream form is an unknown path, even with a valid
  // token.
  EXPECT_EQ(http.request("POST", "/v1/container/list:stream", daemon().bearer()).status, 404u);
  // A known path with the wrong method: the token first, then 405.
  EXPECT_EQ(http.request("GET", "/v1/container/list").status, 401u);
  EXPECT_EQ(http.request("GET", "/v1/container/list", daemon().bearer()).status, 405u);
  // The schema route exists but answers only GET.
  EXPECT_EQ(http.request("POST", "/v1/schema", daemon().bearer()).status, 405u);

  auto headers = daemon().bearer({{"Content-Type", "text/plain"}});
  // A text/plain body is refused with 415 on plain, by-name and streaming routes alike. The last
  // request shows that a missing Content-Type is refused too.
  EXPECT_EQ(http.request("POST", "/v1/container/list", headers, "{}").status, 415u);
  EXPECT_EQ(http.request("POST", "/v1/call/list_container", headers, "{}").status, 415u);
  EXPECT_EQ(http.request("POST", "/v1/wsl/setup:stream", headers, "{}").status, 415u);
  EXPECT_EQ(http.request("POST", "/v1/container/list", daemon().bearer(), "{}").status, 415u);

  // Truncated JSON passes the content-type check and fails parsing. It gets 400 with a plain-text
  // body, unlike the JSON error bodies of the dispatcher.
  auto broken = daemon().post("/v1/container/list", "{\"all\": tru");
  EXPECT_EQ(broken.status, 400u);
  EXPECT_EQ(broken.header("content-type"), "text/plain; charset=utf-8");
}

// One POST with its expected status and exact body. An empty answer means the body must be empty,
// and its content type is then not checked.
struct AnswerCase {
  std::string path;
  std::string body;
  Headers headers;
  unsigned status;
  std::string answer;  // exact body
};

TEST_F(DispatchRoutes, ErrorBodiesOfTheDispatcher) {
  const std::vector<AnswerCase> cases = {
      {"/v1/container/remove", R"({"name":"web"})", {}, 400,
       R"({"error":"bad request: destructive requests require confirm=true"})"},
      // The missing confirmation wins over a host header that does not count.
      {"/v1/container/remove", R"({"name":"web"})", {{"X-Kestrelyn-Host", "h\xc3\xa9"}}, 400,
       R"({"error":"bad request: destructive requests require confirm=true"})"},
      {"/v1/call/host_list", "null", {{"X-Kestrelyn-Host", "LOCALHOST"}}, 400,
       R"({"error":"host header is not allowed for this rpc"})"},
      {"/v1/call/host_list", R"({"params":null,"confirm":false})", {{"x-kestrelyn-host", ""}},
       400, R"({"error":"host header is not allowed for this rpc"})"},
      {"/v1/container/logs", R"({"containerId":"c"})", {}, 404, R"({"error":"unknown host"})"},
      {"/v1/container/logs", R"({"containerId":"c"})", {{"X-Kestrelyn-Host", "h\xc3\xa9"}}, 404,
       R"({"error":"unknown host"})"},
      {"/v1/call/fetch_logs", R"({"containerId":"c"})", {}, 404, R"({"error":"unknown host"})"},
      {"/v1/container/start", R"({"params":{"name":5},"confirm":false})", {}, 400,
       R"({"error":"bad request: invalid request body: params.name: invalid type: integer `5`, expected a string"})"},
      // Wrapped parameters of the wrong type are refused, never read as the defaults.
      {"/v1/call/list_container", R"({"params":{"all":"yes"}})", {}, 400,
       R"({"error":"bad request: invalid request body: params.all: invalid type: string \"yes\", expected a boolean"})"},
      {"/v1/call/list_networks", R"({"params":{"filters":{"driver":"bridge"}},"confirm":false})", {},
       400,
       R"({"error":"bad request: invalid request body: params.filters.driver: invalid type: string \"bridge\", expected a sequence"})"},
      {"/v1/call/list_volumes", R"({"params":{"filters":[]},"confirm":false})", {}, 400,
       R"({"error":"bad request: invalid request body: params.filters: invalid type: sequence, expected a map"})"},
      {"/v1/container/start", R"([1,2,3])", {}, 400,
       R"({"error":"bad request: invalid request body: invalid type: integer `1`, expected a string"})"},
      {"/v1/k8s/pod/list", R"({"clusterId":"c","namespace":"n"})", {{"X-Kestrelyn-Host", "h"}},
       400, R"({"error":"host header is not allowed for this rpc"})"},
      {"/v1/call/trivy_dir", "{}", {}, 200,
       R"({"path":")" + (daemon().data().path() / "trivy").string() + R"("})"},
      // A procedure that needs no host answers from the daemon's own files.
      {"/v1/call/tunnel_status", "{}", {}, 200,
       R"({"binaryPath":")" + (daemon().data().path() / "bin" / "cloudflared").string() +
           R"(","installed":false,"platformAsset":"cloudflared-linux-amd64","version":null})"},
      {"/v1/call/nope", "{}", {}, 404, ""},
      {"/v1/call/pull_image", R"("anything")", {}, 501, ""},
      {"/v1/call/open_terminal_session", "{}", {}, 501, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.path + " " + row.body);
    auto reply = daemon().post(row.path, row.body, row.headers);
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(reply.body, row.answer);
    // Only non-empty answers must be labelled as JSON.
    if (!row.answer.empty()) { EXPECT_EQ(reply.header("content-type"), "application/json"); }
  }
}

// The same body sent three ways must give identical answers: to the procedure's own path, by name
// on the call route, and with a percent-encoded name. The address begins with '-', and -1.0 is the
// answer expected for it.
TEST_F(DispatchRoutes, CallRouteAndOwnPathAgree) {
  // An address the ping tool is never given answers the same on every route.
  const std::string body = R"({"params":{"address":"-never-an-option"},"confirm":false})";
  auto own = daemon().post("/v1/system/ping", body);
  auto by_name = daemon().post("/v1/call/ping_host", body);
  EXPECT_EQ(own.status, by_name.status);
  EXPECT_EQ(own.body, by_name.body);
  EXPECT_EQ(own.body, "-1.0");
  // Percent-encoded names are decoded.
  auto encoded = daemon().post("/v1/call/ping%5Fhost", body);
  EXPECT_EQ(encoded.body, own.body);
}

TEST_F(DispatchRoutes, SchemaDocumentAndTools) {
  auto document = daemon().get("/v1/schema");
  ASSERT_EQ(document.status, 200u);
  EXPECT_EQ(document.header("content-type"), "application/json");
  // Written in declaration order: "version" leads.
  EXPECT_TRUE(document.body.starts_with(R"({"version":"2","commands":[{"rpc":"alert_event_list")"));
  auto parsed = Json::parse(document.body);
  // Pins three counts: 154 commands, 15 with a frame and 1 with a session. Every command must
  // carry a returns key set to null.
  ASSERT_EQ(parsed["commands"].size(), 154u);
  int frames = 0, sessions = 0;
  for (const auto& command : parsed["commands"]) {
    frames += command.contains("frame");
    // contains returns a bool, which adds as 0 or 1.
    sessions += command.contains("session");
    EXPECT_TRUE(command.contains("returns") && command["returns"].is_null());
  }
  EXPECT_EQ(frames, 15);
  EXPECT_EQ(sessions, 1);

  auto tools = Json::parse(daemon().get("/v1/schema?format=mcp-tools").body);
  ASSERT_TRUE(tools.is_array());
  // 138 tools is 16 fewer than the commands, which equals the 15 framed commands plus the one
  // session command. The single-procedure test shows that both kinds have no tool form.
  EXPECT_EQ(tools.size(), 138u);
  EXPECT_EQ(tools[0]["name"], "alert_event_list");
  // The format value is matched exactly and case-sensitively. An upper-case value, an empty value
  // or an unknown key all fall back to the full command document.
  for (auto other : {"/v1/schema?format=MCP-TOOLS", "/v1/schema?format=", "/v1/schema?x=1"}) {
    EXPECT_EQ(Json::parse(daemon().get(other).body)["commands"].size(), 154u) << other;
  }
  // A repeated format key is rejected with 400 instead of either copy being picked.
  auto twice = daemon().get("/v1/schema?format=mcp-tools&format=mcp-tools");
  EXPECT_EQ(twice.status, 400u);
  EXPECT_TRUE(twice.body.starts_with("Failed to deserialize query string")) << twice.body;
}

TEST_F(DispatchRoutes, SchemaOfOneProcedure) {
  auto command = Json::parse(daemon().get("/v1/schema/list_container").body);
  EXPECT_EQ(command["rpc"], "list_container");
  EXPECT_EQ(command["hostBinding"], "optional");
  auto tool = Json::parse(daemon().get("/v1/schema/list_container?format=mcp-tools").body);
  ASSERT_EQ(tool.size(), 1u);
  // Asking for tools for one procedure still returns an array, with one element.
  EXPECT_EQ(tool[0]["description"], "List Docker containers");

  auto follow = Json::parse(daemon().get("/v1/schema/follow_logs").body);
  EXPECT_EQ(follow["frame"]["envelope"], "StreamFrameEnvelope");
  EXPECT_EQ(follow["frame"]["dataSchema"]["title"], "LogLine");
  EXPECT_TRUE(Json::parse(daemon().get("/v1/schema/open_terminal_session").body).contains("session"));
  // Streamed and session procedures have no tool form. Unknown names, and names in the wrong case,
  // get 404 with empty bodies.
  for (auto missing : {"/v1/schema/follow_logs?format=mcp-tools",
                       "/v1/schema/open_terminal_session?format=mcp-tools", "/v1/schema/nope",
                       "/v1/schema/LIST_CONTAINER"}) {
    auto reply = daemon().get(missing);
    EXPECT_EQ(reply.status, 404u) << missing;
    EXPECT_EQ(reply.body, "") << missing;
  }
}

TEST_F(DispatchRoutes, StreamRefusalsComeBeforeAnyStream) {
  // Each route's refusal must arrive as a plain JSON answer before any stream starts. The order in
  // which host and body are checked differs by route, as the cases show.
  const std::vector<AnswerCase> cases = {
      {"/v1/trivy/update:stream", "{}", {{"X-Kestrelyn-Host", ""}}, 400,
       R"({"error":"host header is not allowed for this rpc"})"},
      // The host is looked at before the body for the engine streams.
      {"/v1/container/logs:stream", R"("not a body")", {}, 404, R"({"error":"unknown host"})"},
      {"/v1/image/pull:stream", "{}", {}, 404, R"({"error":"unknown host"})"},
      // The body is read first for backups.
      {"/v1/container/backup:stream", R"("not a body")", {}, 400,
       R"({"error":"bad request: invalid request body: invalid type: string \"not a body\", expected struct BackupContainerParams"})"},
      {"/v1/trivy/scan:stream", R"({})", {}, 400,
       R"({"error":"bad request: invalid request body: missing field `image`"})"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.path + " " + row.body);
    auto reply = daemon().post(row.path, row.body, row.headers);
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(reply.body, row.answer);
  }
}

}  // namespace
}  // namespace kestrelyn::test
