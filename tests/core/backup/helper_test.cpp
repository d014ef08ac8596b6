// A helper's creation against an engine stand-in that holds its answer back: the one way to
// cancel a run at the moment the engine is creating the helper.

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/backup/helper.hpp"
#include "core/docker/client.hpp"
#include "tests/support/await.hpp"
#include "tests/support/loopback_server.hpp"

namespace kestrelyn::backup::helper {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Answers a container's creation only once released, and everything else at once; keeps the
// method and path of each request.
class HoldingEngine {
 public:
  HoldingEngine()
      : server_(nullptr, [this](const test::LoopbackRequest& request, test::LoopbackExchange& exchange) {
          if (request.path().ends_with("/_ping")) {
            exchange.send(test::http_reply(200, {{"Api-Version", "1.41"}}, "OK"));
            return;
          }
          std::unique_lock lock(mutex_);
          seen_.push_back({request.method, request.path()});
          changed_.notify_all();
          if (request.path().ends_with("/containers/create")) {
            changed_.wait(lock, [this] { return released_; });
            lock.unlock();
            exchange.send(test::http_reply(201, {{"Content-Type", "application/json"}},
                                           R"({"Id":"held-helper","Warnings":[]})"));
            return;
          }
          lock.unlock();
          exchange.send(test::http_reply(204, {}, ""));
        }) {}
  ~HoldingEngine() { release(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // True once a request of `method` whose path ends with `path` arrived within `limit`.
  bool wait_for(const std::string& method, const std::string& path, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& [seen_method, seen_path] : seen_) {
        if (seen_method == method && seen_path.ends_with(path)) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> seen_;  // method, path
  bool released_ = false;
  test::LoopbackServer server_;
};

// What a helper's creation came to: "created ID" or the failure's text.
asio::awaitable<std::string> create_and_tell(Engine engine, async::CancellationToken token) {
  auto created = co_await create_volume_restore_helper(std::move(engine), "data", std::move(token));
  if (created) co_return "created " + created->id();
  co_return error::describe(created.error());
}

// A run cancelled while the engine creates its helper ends at once; the helper the engine goes
// on to create is removed when its answer comes, so nothing stays on the engine.
TEST(BackupHelper, AHelperCreatedAfterItsRunWasCancelledIsRemoved) {
  HoldingEngine engine;
  auto client = docker::DockerClient::open_http(engine.url());
  ASSERT_TRUE(client.has_value());
  test::IoThread io;
  async::CancellationToken token;
  auto created = asio::co_spawn(io.context(), create_and_tell(*client, token), asio::use_future);
  ASSERT_TRUE(engine.wait_for("POST", "/containers/create", 30s));
  token.cancel();
  ASSERT_EQ(created.wait_for(30s), std::future_status::ready) << "the cancelled run waits for the engine";
  EXPECT_EQ(created.get(), "engine request cancelled");

  engine.release();
  EXPECT_TRUE(engine.wait_for("DELETE", "/containers/held-helper", 30s)) << "the helper stays on the engine";
}

}  // namespace
}  // namespace kestrelyn::backup::helper
