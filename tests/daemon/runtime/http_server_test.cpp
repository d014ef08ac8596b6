#include "daemon/runtime/http_server.hpp"

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/backend_host/activity.hpp"
#include "tests/support/loopback_http.hpp"

namespace asio = boost::asio;
namespace runtime = kestrelyn::runtime;
using namespace std::chrono_literals;
using kestrelyn::async::CancellationToken;
using kestrelyn::test::LoopbackHttp;
using runtime::HttpExchange;
using runtime::HttpRequest;
using runtime::HttpResponse;
using runtime::RouteActivity;

namespace {

const std::string token = "0123456789abcdef0123456789abcdef";
const std::vector<std::pair<std::string, std::string>> authorized = {
    {"Authorization", "Bearer " + token}};

struct Served {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::optional<runtime::HttpServer> server;
  std::vector<std::thread> threads;

  Served(std::shared_ptr<runtime::Router> router, runtime::ServerLimits limits = {}) {
    auto bound = runtime::HttpServer::bind_local(io.get_executor(), limits);
    EXPECT_TRUE(bound.has_value());
    server.emplace(std::move(*bound));
    server->start(std::move(router));
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Served() {
    work.reset();
    io.stop();
    for (auto& thread : threads) thread.join();
  }
  std::uint16_t port() const { return server->port(); }
  std::future<runtime::ServerEnd> shutdown(std::chrono::steady_clock::duration grace) {
    return asio::co_spawn(io, server->shutdown(grace), asio::use_future);
  }
};

asio::awaitable<void> pause(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<HttpResponse> text(std::string body) { co_return HttpResponse{200, {}, std::move(body)}; }

asio::awaitable<HttpResponse> slow(std::chrono::milliseconds delay) {
  auto waiting = pause(delay);
  co_await std::move(waiting);
  co_return HttpResponse::empty(204);
}

// Writes ticks until a write fails or the token is cancelled, then says which happened.
asio::awaitable<void> ticker(HttpExchange& exchange, std::shared_ptr<std::promise<std::string>> ended) {
  auto begun = exchange.begin_stream(200, {{"Content-Type", "application/x-ndjson"}});
  if (!co_await std::move(begun)) co_return;
  std::string reason = "never";
  while (true) {
    if (exchange.token().is_cancelled()) {
      reason = "cancelled";
      break;
    }
    auto writing = exchange.write_chunk("tick\n");
    if (!co_await std::move(writing)) {
      reason = "write failed";
      break;
    }
    auto waiting = pause(20ms);
    co_await std::move(waiting);
  }
  auto ending = exchange.end_stream();
  co_await std::move(ending);
  ended->set_value(reason);
}

std::shared_ptr<runtime::Router> routes() {
  auto router = std::make_shared<runtime::Router>(token);
  router->add_unary("GET", "/_ipc/ping", RouteActivity::None,
                    [](HttpRequest, CancellationToken) { return text("pong"); });
  router->add_unary("POST", "/v1/call/{rpc}", RouteActivity::Request,
                    [](HttpRequest request, CancellationToken) {
                      return text("capture:" + request.capture.value_or("none") + ":" + request.body);
                    });
  router->add_unary("POST", "/v1/call/hub_search", RouteActivity::Request,
                    [](HttpRequest, CancellationToken) { return text("literal"); });
  router->add_unary("GET", "/slow", RouteActivity::Request,
                    [](HttpRequest, CancellationToken) { return slow(400ms); });
  return router;
}

}  // namespace

TEST(Router, ChecksPathThenTokenThenMethod) {
  Served served(routes());
  LoopbackHttp client(served.port());
  struct Case {
    const char* name;
    std::string method, target;
    std::optional<std::string> authorization;
    unsigned status;
    std::string body;
  } cases[] = {
      {"unknown path, no token", "GET", "/nope", std::nullopt, 404, ""},
      {"no token", "GET", "/_ipc/ping", std::nullopt, 401, ""},
      {"the token", "GET", "/_ipc/ping", "Bearer " + token, 200, "pong"},
      {"lower-case scheme", "GET", "/_ipc/ping", "bearer " + token, 401, ""},
      {"two spaces", "GET", "/_ipc/ping", "Bearer  " + token, 401, ""},
      {"trailing space", "GET", "/_ipc/ping", "Bearer " + token + " ", 401, ""},
      {"token alone", "GET", "/_ipc/ping", token, 401, ""},
      {"wrong token", "GET", "/_ipc/ping", "Bearer " + std::string(token.size(), '0'), 401, ""},
      {"wrong method, no token", "POST", "/_ipc/ping", std::nullopt, 401, ""},
      {"wrong method", "POST", "/_ipc/ping", "Bearer " + token, 405, ""},
      {"captured segment", "POST", "/v1/call/list_containers", "Bearer " + token, 200,
       "capture:list_containers:{}"},
      {"literal beats the pattern", "POST", "/v1/call/hub_search", "Bearer " + token, 200, "literal"},
      {"pattern takes one segment", "POST", "/v1/call/a/b", "Bearer " + token, 404, ""},
      {"query is not part of the path", "GET", "/_ipc/ping?x=1", "Bearer " + token, 200, "pong"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.authorization) headers.emplace_back("Authorization", *c.authorization);
    auto reply = client.request(c.method, c.target, headers, c.method == "POST" ? "{}" : "");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
  auto refused = client.request("POST", "/_ipc/ping", authorized, "{}");
  EXPECT_EQ(refused.header("Allow"), "GET");
}

TEST(HttpServer, RefusesBodiesOverTheLimit) {
  Served served(routes(), runtime::ServerLimits{16 * 1024, 1024});
  LoopbackHttp client(served.port());
  EXPECT_EQ(client.request("POST", "/v1/call/x", authorized, std::string(1024, 'a')).status, 200u);
  EXPECT_EQ(client.request("POST", "/v1/call/x", authorized, std::string(1025, 'a')).status, 413u);
}

TEST(HttpServer, RequestRoutesHoldAnActivityGuardAndRefusedOnesDoNot) {
  namespace bh = kestrelyn::backend_host;
  Served served(routes());
  auto state = bh::ActivityState::create(0s);
  bh::install_process_activity(state);
  LoopbackHttp client(served.port());
  EXPECT_EQ(client.request("GET", "/slow").status, 401u);
  auto idle = asio::co_spawn(served.io, state->wait_for_idle(), asio::use_future);
  EXPECT_EQ(idle.wait_for(1s), std::future_status::ready) << "a refused request took a guard";

  std::thread caller([&] { client.request("GET", "/slow", authorized); });
  std::this_thread::sleep_for(100ms);
  auto busy = asio::co_spawn(served.io, state->wait_for_idle(), asio::use_future);
  EXPECT_EQ(busy.wait_for(150ms), std::future_status::timeout);
  caller.join();
  EXPECT_EQ(busy.wait_for(2s), std::future_status::ready);
  bh::clear_process_activity();
}

TEST(HttpServer, AStreamNoticesTheClientGoingAway) {
  auto router = routes();
  auto ended = std::make_shared<std::promise<std::string>>();
  router->add_exchange("POST", "/ticks", RouteActivity::None,
                       [ended](HttpExchange& exchange) { return ticker(exchange, ended); });
  Served served(router);
  LoopbackHttp client(served.port());
  ASSERT_EQ(client.start_streaming("POST", "/ticks", authorized), 200u);
  std::string seen;
  while (seen.size() < 10) {
    auto chunk = client.next_chunk();
    ASSERT_TRUE(chunk.has_value());
    seen += *chunk;
  }
  EXPECT_TRUE(seen.starts_with("tick\ntick\n"));
  client.disconnect();
  auto reason = ended->get_future();
  ASSERT_EQ(reason.wait_for(3s), std::future_status::ready);
  EXPECT_NE(reason.get(), "never");
}

TEST(HttpServer, ShutdownCancelsStreamsClosesIdleConnectionsAndBoundsTheDrain) {
  auto router = routes();
  auto ended = std::make_shared<std::promise<std::string>>();
  router->add_exchange("POST", "/ticks", RouteActivity::None,
                       [ended](HttpExchange& exchange) { return ticker(exchange, ended); });
  // A request that is in its handler when the shutdown starts and never finishes by itself.
  auto stuck_arrived = std::make_shared<std::promise<void>>();
  router->add_unary("GET", "/stuck", RouteActivity::Request, [stuck_arrived](HttpRequest, CancellationToken) {
    stuck_arrived->set_value();
    return slow(20s);
  });
  Served served(router);

  LoopbackHttp idle(served.port());
  ASSERT_EQ(idle.request("GET", "/_ipc/ping", authorized).status, 200u);
  LoopbackHttp streaming(served.port());
  ASSERT_EQ(streaming.start_streaming("POST", "/ticks", authorized), 200u);
  ASSERT_TRUE(streaming.next_chunk().has_value());
  std::atomic<bool> stuck_answered{false};
  std::atomic<bool> stuck_closed{false};
  // Joined on every way out, a failed assertion included.
  std::jthread stuck([&] {
    LoopbackHttp client(served.port());
    try {
      client.request("GET", "/stuck", authorized);
      stuck_answered = true;
    } catch (const std::exception&) {
      stuck_closed = true;
    }
  });
  ASSERT_EQ(stuck_arrived->get_future().wait_for(5s), std::future_status::ready) << "the stuck request never arrived";

  auto started = std::chrono::steady_clock::now();
  auto end = served.shutdown(300ms);
  ASSERT_EQ(end.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(end.get().kind, runtime::ServerEnd::Kind::Success);

  auto reason = ended->get_future();
  ASSERT_EQ(reason.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(reason.get(), "cancelled");
  while (streaming.next_chunk()) {
  }
  stuck.join();
  EXPECT_FALSE(stuck_answered);
  EXPECT_TRUE(stuck_closed) << "the stuck request was closed after the grace";
  EXPECT_THROW(idle.request("GET", "/_ipc/ping", authorized), std::exception);
}

TEST(HttpServer, ARequestInFlightFinishesWithinTheGrace) {
  Served served(routes());
  std::promise<unsigned> status;
  std::thread caller([&] {
    LoopbackHttp client(served.port());
    status.set_value(client.request("GET", "/slow", authorized).status);
  });
  std::this_thread::sleep_for(100ms);
  auto end = served.shutdown(5s);
  auto answered = status.get_future();
  ASSERT_EQ(answered.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(answered.get(), 204u);
  EXPECT_EQ(end.wait_for(5s), std::future_status::ready);
  caller.join();
}
