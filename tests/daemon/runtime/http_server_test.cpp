#include "daemon/runtime/http_server.hpp"

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/backend_host/activity.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/process.hpp"
#include "tests/support/raw_http_client.hpp"

namespace asio = boost::asio;
namespace runtime = kestrelyn::runtime;
using namespace std::chrono_literals;
using kestrelyn::async::CancellationToken;
using kestrelyn::test::LoopbackHttp;
using kestrelyn::test::at_line_ends;
using kestrelyn::test::pieces_of;
using kestrelyn::test::RawClient;
using runtime::HttpExchange;
using runtime::HttpRequest;
using runtime::HttpResponse;
using runtime::RouteActivity;

namespace {

const std::string token = "0123456789abcdef0123456789abcdef";
const std::vector<std::pair<std::string, std::string>> authorized = {
    {"Authorization", "Bearer " + token}};

// Which of a served test's threads a handler runs on.
thread_local const char* served_on = "neither";

// An io_context and the threads that run it, each thread named `name` for served_on.
struct Threads {
  Threads(int count, const char* name) {
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([this, name] {
        served_on = name;
        io.run();
      });
    }
  }
  ~Threads() {
    work.reset();
    io.stop();
    for (auto& thread : threads) thread.join();
  }
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
};

struct Served {
  Threads own{2, "main"};
  asio::io_context& io = own.io;
  // Gone before the server's own io_context, as in the daemon: a connection left on a lane
  // holds the server, whose listener belongs to that io_context.
  std::vector<std::unique_ptr<Threads>> lanes;
  // What the shutdown's grace is measured on.
  std::shared_ptr<kestrelyn::test::ManualClock> clock =
      std::make_shared<kestrelyn::test::ManualClock>(io.get_executor(), kestrelyn::ipc::UtcTime{});
  std::optional<runtime::HttpServer> server;

  Served(std::shared_ptr<runtime::Router> router, runtime::ServerLimits limits = {}, int lane_count = 0) {
    std::vector<asio::any_io_executor> executors;
    for (int i = 0; i < lane_count; ++i) {
      executors.push_back(lanes.emplace_back(std::make_unique<Threads>(1, "lane"))->io.get_executor());
    }
    auto bound = runtime::HttpServer::bind_local(io.get_executor(), limits, clock,
                                                 runtime::ServerThreads::Several, std::move(executors));
    EXPECT_TRUE(bound.has_value());
    server.emplace(std::move(*bound));
    server->start(std::move(router));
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

// Holds handlers until the test lets them go, and tells the test how many are waiting.
struct Gate {
  // Handlers resume on their own executor; the channel needs one only for itself.
  Gate() : channel(asio::system_executor(), 0) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
  std::atomic<int> waiting{0};
  std::mutex mutex;
  std::condition_variable changed;

  void wait_for_waiting(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting.load() >= count; });
  }
};

asio::awaitable<HttpResponse> held(std::shared_ptr<Gate> gate) {
  {
    std::lock_guard lock(gate->mutex);
    ++gate->waiting;
  }
  gate->changed.notify_all();
  auto [ec] = co_await gate->channel.async_receive(asio::as_tuple(asio::use_awaitable));
  (void)ec;  // closing the channel lets every handler go
  co_return HttpResponse::empty(204);
}

std::shared_ptr<runtime::Router> routes() {
  auto router = std::make_shared<runtime::Router>(token);
  router->add_unary("GET", "/_ipc/ping", RouteActivity::None,
                    [](HttpRequest, CancellationToken) { return text("pong"); },
                    [](const HttpRequest&, std::string_view) { return true; });
  router->add_unary("POST", "/v1/call/{rpc}", RouteActivity::Request,
                    [](HttpRequest request, CancellationToken) {
                      return text("capture:" + request.capture.value_or("none") + ":" + request.body);
                    });
  router->add_unary("POST", "/v1/call/hub_search", RouteActivity::Request,
                    [](HttpRequest, CancellationToken) { return text("literal"); });
  router->add_unary("GET", "/slow", RouteActivity::Request,
                    [](HttpRequest, CancellationToken) { return slow(400ms); });
  router->add_unary("POST", "/echo", RouteActivity::Request,
                    [](HttpRequest request, CancellationToken) {
                      std::string seen;
                      for (const auto& header : request.headers)
                        seen += header.name + "=" + std::to_string(header.value.size()) + ";";
                      return text(seen + "host:" +
                                  std::string(request.header("X-Kestrelyn-Host").value_or("none")) +
                                  ";body:" + request.body);
                    });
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
  auto router = routes();
  auto gate = std::make_shared<Gate>();
  router->add_unary("GET", "/held", RouteActivity::Request,
                    [gate](HttpRequest, CancellationToken) { return held(gate); });
  Served served(router);
  auto state = bh::ActivityState::create(0s);
  bh::install_process_activity(state);
  LoopbackHttp client(served.port());
  EXPECT_EQ(client.request("GET", "/held").status, 401u);
  auto idle = asio::co_spawn(served.io, state->wait_for_idle(), asio::use_future);
  EXPECT_EQ(idle.wait_for(5s), std::future_status::ready) << "a refused request took a guard";

  std::jthread caller([&] { client.request("GET", "/held", authorized); });
  gate->wait_for_waiting(1);
  auto busy = asio::co_spawn(served.io, state->wait_for_idle(), asio::use_future);
  // The handler is held, so no wait can see idle while its guard is taken.
  EXPECT_EQ(busy.wait_for(100ms), std::future_status::timeout) << "a request in its handler took no guard";
  gate->channel.close();
  caller.join();
  EXPECT_EQ(busy.wait_for(5s), std::future_status::ready) << "the guard outlived its request";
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

// The rules of the shutdown and of the connection cap hold the same with lanes: for connections
// still on them (idle ones, and those whose ping may be served anywhere) and for those that
// moved off them (streams and held requests).
class ServedWithLanes : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Lanes, ServedWithLanes, ::testing::Values(0, 2));

TEST_P(ServedWithLanes, ShutdownCancelsStreamsClosesIdleConnectionsAndBoundsTheDrain) {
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
  Served served(router, {}, GetParam());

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
  ASSERT_EQ(stuck_arrived->get_future().wait_for(20s), std::future_status::ready) << "the stuck request never arrived";

  auto& clock = *served.clock;
  const auto t0 = clock.steady_now();
  auto end = served.shutdown(20s);
  ASSERT_TRUE(kestrelyn::test::eventually([&] { return clock.sleeper_until(t0 + 20s); }))
      << "the shutdown does not wait out its grace";
  // Streams are told to stop at once, not after the grace.
  auto reason = ended->get_future();
  ASSERT_EQ(reason.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(reason.get(), "cancelled");
  while (streaming.next_chunk()) {
  }
  EXPECT_FALSE(stuck_closed) << "a request in flight was closed before the grace was over";
  EXPECT_NE(end.wait_for(0s), std::future_status::ready);

  clock.advance(20s);
  // The stuck handler ignores its token, so its connection never ends: the shutdown gives it one
  // more second, then ends without it.
  ASSERT_TRUE(kestrelyn::test::eventually([&] { return clock.sleeper_until(t0 + 21s); }))
      << "the shutdown did not move on after its grace";
  clock.advance(1s);
  ASSERT_EQ(end.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(end.get().kind, runtime::ServerEnd::Kind::Success);
  stuck.join();
  EXPECT_FALSE(stuck_answered);
  EXPECT_TRUE(stuck_closed) << "the stuck request was closed after the grace";
  EXPECT_THROW(idle.request("GET", "/_ipc/ping", authorized), std::exception);
}

TEST_P(ServedWithLanes, ShutdownLetsARequestInFlightFinishWithinTheGrace) {
  auto router = routes();
  auto gate = std::make_shared<Gate>();
  router->add_unary("GET", "/held", RouteActivity::Request,
                    [gate](HttpRequest, CancellationToken) { return held(gate); });
  Served served(router, {}, GetParam());
  std::promise<unsigned> status;
  std::jthread caller([&] {
    LoopbackHttp client(served.port());
    status.set_value(client.request("GET", "/held", authorized).status);
  });
  gate->wait_for_waiting(1);
  auto end = served.shutdown(20s);
  // The handler finishes only once the shutdown is under way (the server takes no new client).
  ASSERT_TRUE(kestrelyn::test::eventually([&] { return !RawClient(served.port()).connected(); }))
      << "the shutdown never stopped accepting";
  gate->channel.close();
  auto answered = status.get_future();
  ASSERT_EQ(answered.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(answered.get(), 204u);
  ASSERT_EQ(end.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(end.get().kind, runtime::ServerEnd::Kind::Success);
}

namespace {

asio::awaitable<HttpResponse> where(std::string body) { co_return HttpResponse{200, {}, served_on + body}; }

}  // namespace

TEST(HttpServer, LanesServeWhatTheRouterAllowsAndMoveTheRestToTheServersOwnThreads) {
  auto router = std::make_shared<runtime::Router>(token);
  router->add_unary("GET", "/where", RouteActivity::None,
                    [](HttpRequest, CancellationToken) { return where(""); },
                    [](const HttpRequest&, std::string_view) { return true; });
  router->add_unary("POST", "/call/{name}", RouteActivity::Request,
                    [](HttpRequest request, CancellationToken) { return where(":" + request.body); },
                    [](const HttpRequest&, std::string_view capture) { return capture == "anywhere"; });
  Served served(router, {}, 2);
  LoopbackHttp client(served.port());
  struct Step {
    const char* name;
    std::string method, target;
    unsigned status;
    std::string body;
  } steps[] = {
      {"a route that allows it", "GET", "/where", 200, "lane"},
      {"its capture allows it", "POST", "/call/anywhere", 200, "lane:{\"a\":1}"},
      {"a refusal needs nothing", "GET", "/nope", 404, ""},
      // Read on the lane, its body read and its handler run on the server's threads.
      {"its capture does not", "POST", "/call/here", 200, "main:{\"a\":1}"},
      {"a moved connection stays", "GET", "/where", 200, "main"},
      {"and keeps its requests apart", "POST", "/call/anywhere", 200, "main:{\"a\":1}"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    auto reply = client.request(step.method, step.target, authorized, step.method == "POST" ? "{\"a\":1}" : "");
    EXPECT_EQ(reply.status, step.status);
    EXPECT_EQ(reply.body, step.body);
  }
  LoopbackHttp fresh(served.port());
  EXPECT_EQ(fresh.request("GET", "/where", authorized).body, "lane") << "a new connection starts on a lane";
}

namespace {

// A request head of `head_size` bytes: a host header first, padding, and the token last, so a
// reader that keeps only the last piece of a head loses the host and a short one the token.
std::string padded_request(std::size_t head_size, const std::string& authorization) {
  const std::string start = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kestrelyn-Host: no-such-host\r\n";
  const std::string end = "Authorization: " + authorization +
                          "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n";
  const std::string pad_name = "X-Pad: ";
  std::size_t pad = head_size - start.size() - end.size() - pad_name.size() - 2;
  return start + pad_name + std::string(pad, 'p') + "\r\n" + end + "{}";
}

}  // namespace

TEST(HttpServer, AHeadReadsTheSameHoweverItsBytesArrive) {
  Served served(routes());
  const auto bearer = "Bearer " + token;
  struct Case {
    const char* name;
    std::size_t head_size;
    std::string authorization;
    std::string expected;  // the status line and body
  } cases[] = {
      {"a head over 4 KiB", 4600, bearer,
       "HTTP/1.1 200 OK|Host=9;X-Kestrelyn-Host=12;X-Pad=4412;Authorization=39;Content-Type=16;"
       "Content-Length=1;host:no-such-host;body:{}"},
      {"a head of 16 KiB", 16 * 1024, bearer,
       "HTTP/1.1 200 OK|Host=9;X-Kestrelyn-Host=12;X-Pad=16196;Authorization=39;Content-Type=16;"
       "Content-Length=1;host:no-such-host;body:{}"},
      {"a trailing space after the token", 4600, bearer + " ", "HTTP/1.1 401 Unauthorized|"},
      {"a head over the limit", 16 * 1024 + 1, bearer,
       "HTTP/1.1 431 Request Header Fields Too Large|"},
  };
  for (const auto& c : cases) {
    const auto request = padded_request(c.head_size, c.authorization);
    const auto head_end = request.find("\r\n\r\n") + 4;
    const auto token_at = request.find(token);
    struct Split {
      const char* name;
      std::vector<std::size_t> pieces;
    } splits[] = {
        {"in one write", {}},
        {"byte by byte", pieces_of(1, request.size())},
        {"line by line", at_line_ends(request)},
        {"in pieces of 7", pieces_of(7, request.size())},
        {"in pieces of 1000", pieces_of(1000, request.size())},
        {"in pieces of 4095", pieces_of(4095, request.size())},
        {"in pieces of 4096", pieces_of(4096, request.size())},
        {"head, then body", {head_end}},
        {"inside the token", {token_at + 5}},
        {"before the last end of line", {head_end - 2}},
    };
    for (const auto& split : splits) {
      SCOPED_TRACE(std::string(c.name) + ", " + split.name);
      RawClient client(served.port());
      ASSERT_TRUE(client.connected());
      client.send_in_pieces(request, split.pieces);
      EXPECT_EQ(client.read_answer(), c.expected);
    }
  }
}

TEST(HttpServer, TheTokenIsCheckedBeforeTheBodyIsRead) {
  Served served(routes());
  struct Case {
    const char* name;
    std::string head;
    std::string expected;
  } cases[] = {
      {"no token", "POST /echo HTTP/1.1\r\nContent-Length: 16777216\r\n\r\n",
       "HTTP/1.1 401 Unauthorized|"},
      {"a wrong token",
       "POST /echo HTTP/1.1\r\nAuthorization: Bearer " + std::string(token.size(), '0') +
           "\r\nContent-Length: 16777216\r\n\r\n",
       "HTTP/1.1 401 Unauthorized|"},
      {"no token, chunked", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 401 Unauthorized|"},
      {"no token, asking to continue",
       "POST /echo HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n",
       "HTTP/1.1 401 Unauthorized|"},
      {"an unknown path", "POST /nowhere HTTP/1.1\r\nContent-Length: 10\r\n\r\n",
       "HTTP/1.1 404 Not Found|"},
      {"the token and a body over the limit",
       "POST /echo HTTP/1.1\r\nAuthorization: Bearer " + token +
           "\r\nContent-Length: 16777217\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(served.port());
    ASSERT_TRUE(client.connected());
    // Only the head goes out: an answer proves the body was never waited for.
    client.send(c.head);
    EXPECT_EQ(client.read_answer(), c.expected);
    EXPECT_EQ(client.read_to_close(), "") << "the connection closes after the refusal";
  }
}

TEST(HttpServer, HeadAndBodyHaveTimeLimits) {
  runtime::ServerLimits limits;
  limits.head_time = 200ms;
  limits.body_time = 200ms;
  Served served(routes(), limits);
  struct Case {
    const char* name;
    std::string sent;
  } cases[] = {
      {"nothing at all", ""},
      {"half a head", "POST /echo HTTP/1.1\r\nAuthorization: Bearer " + token},
      {"half a body",
       "POST /echo HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\nContent-Length: 10\r\n\r\n{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(served.port());
    ASSERT_TRUE(client.connected());
    client.send(c.sent);
    EXPECT_EQ(client.read_to_close(), "") << "closed without an answer";
  }
  // A keep-alive connection that answered once is closed when it stays silent.
  RawClient client(served.port());
  client.send("GET /_ipc/ping HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n");
  EXPECT_EQ(client.read_answer(), "HTTP/1.1 200 OK|pong");
  EXPECT_EQ(client.read_to_close(), "");
}

TEST_P(ServedWithLanes, SilentConnectionsMakeRoomForTheClient) {
  runtime::ServerLimits limits;
  limits.connections = 8;
  limits.head_time = 1h;  // only the cap can free a place here
  Served served(routes(), limits, GetParam());
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 40; ++i) {
    silent.push_back(std::make_unique<RawClient>(served.port()));
    ASSERT_TRUE(silent.back()->connected());
  }
  RawClient client(served.port());
  client.send("GET /_ipc/ping HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n");
  EXPECT_EQ(client.read_answer(), "HTTP/1.1 200 OK|pong");
  // The oldest made room first: at least every one beyond the cap is closed without a word.
  for (int i = 0; i < 40 - 8; ++i) EXPECT_EQ(silent[i]->read_to_close(), "") << i;
}

TEST_P(ServedWithLanes, AtTheCapWithEveryConnectionBusyANewOneIsRefused) {
  auto router = routes();
  auto gate = std::make_shared<Gate>();
  router->add_unary("GET", "/held", RouteActivity::Request,
                    [gate](HttpRequest, CancellationToken) { return held(gate); });
  runtime::ServerLimits limits;
  limits.connections = 2;
  Served served(router, limits, GetParam());
  const std::string held_request = "GET /held HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  RawClient first(served.port()), second(served.port());
  first.send(held_request);
  second.send(held_request);
  gate->wait_for_waiting(2);

  RawClient refused(served.port());
  refused.send(held_request);
  EXPECT_EQ(refused.read_to_close(), "");

  gate->channel.close();
  EXPECT_EQ(first.read_answer(), "HTTP/1.1 204 No Content|");
  EXPECT_EQ(second.read_answer(), "HTTP/1.1 204 No Content|");
  first.send("GET /_ipc/ping HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n");
  EXPECT_EQ(first.read_answer(), "HTTP/1.1 200 OK|pong");
}

TEST(ServerLimits, TheCapStaysUnderHalfTheDescriptors) {
  struct Case {
    std::size_t wanted, files, cap;
  } cases[] = {{1024, 1024, 512}, {1024, 1048576, 1024}, {1024, 1, 1}, {8, 20000, 8}};
  for (const auto& c : cases) EXPECT_EQ(runtime::connection_cap(c.wanted, c.files), c.cap);
}
