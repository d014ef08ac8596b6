/*
 * Routes one WSL request to the runtime operation it names and turns that operation's result into
 * a dispatch answer through backend_host::answer. dispatch_wsl tests the request variant one
 * alternative at a time. Each private helper awaits exactly one runtime call and hands its result
 * on unchanged. Stop and unregister also receive the callback that drops cached engine clients,
 * and they call it only when the runtime reports success. The setup stream is built apart from
 * this routing, on the calling coroutine's executor, and is wrapped as a frame stream.
 */
#include "core/wsl/dispatch.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/backend_host/answer.hpp"
#include "core/wsl/daemon_config.hpp"
#include "core/wsl/setup.hpp"

namespace kestrelyn::wsl {

namespace {

using backend_host::DispatchError;
using backend_host::DispatchResult;
using backend_host::WslDispatch;

boost::asio::awaitable<DispatchResult> run_status(WslRuntime runtime) {
  auto status = co_await runtime.status();
  co_return backend_host::answer(std::move(status));
}

boost::asio::awaitable<DispatchResult> run_start(WslRuntime runtime) {
  auto status = co_await runtime.start_and_status();
  co_return backend_host::answer(std::move(status));
}

boost::asio::awaitable<DispatchResult> run_read_config(WslRuntime runtime) {
  auto config = co_await read_daemon_config(runtime);
  co_return backend_host::answer(std::move(config));
}

boost::asio::awaitable<DispatchResult> run(WslRuntime runtime, WslDispatch::ApplyDaemonConfig apply) {
  // Refused before anything runs inside the distribution.
  if (auto parsed = parse_json_text(apply.params.config); !parsed) {
    co_return std::unexpected(DispatchError::bad_request("invalid daemon config JSON: " + parsed.error()));
  }
  // Parsing above only validates. The original text is passed on, not the parsed value.
  auto applied = co_await runtime.apply_daemon_config(std::move(apply.params.config));
  co_return backend_host::answer(std::move(applied));
}

boost::asio::awaitable<DispatchResult> run_resources(WslRuntime runtime) {
  auto usage = co_await runtime.resources();
  co_return backend_host::answer(std::move(usage));
}

// Clearing runs only when the stop succeeded, so after a failed stop the cached clients stay as
// they were.
boost::asio::awaitable<DispatchResult> stop(WslRuntime runtime, std::function<void()> clear_clients) {
  auto stopped = co_await runtime.stop();
  if (stopped) clear_clients();
  co_return backend_host::answer(std::move(stopped));
}

// Same rule as stop: the clients are dropped only once the distribution is really removed and the
// state file is cleared.
boost::asio::awaitable<DispatchResult> unregister(WslRuntime runtime, std::function<void()> clear_clients) {
  auto removed = co_await runtime.unregister();
  if (removed) clear_clients();
  co_return backend_host::answer(std::move(removed));
}

}  // namespace

// Stop, unregister and apply are tested first, then status, start and config reading. Whatever
// alternative is left is answered by the resource report.
boost::asio::awaitable<DispatchResult> dispatch_wsl(WslRuntime runtime, WslDispatch request,
                                                    std::function<void()> clear_clients) {
  if (std::holds_alternative<WslDispatch::Stop>(request.value)) {
    auto answer = co_await stop(std::move(runtime), std::move(clear_clients));
    co_return answer;
  }
  if (std::holds_alternative<WslDispatch::Unregister>(request.value)) {
    auto answer = co_await unregister(std::move(runtime), std::move(clear_clients));
    co_return answer;
  }
  if (auto* apply = std::get_if<WslDispatch::ApplyDaemonConfig>(&request.value)) {
    auto answer = co_await run(std::move(runtime), std::move(*apply));
    co_return answer;
  }
  if (std::holds_alternative<WslDispatch::Status>(request.value)) {
    auto answer = co_await run_status(std::move(runtime));
    co_return answer;
  }
  if (std::holds_alternative<WslDispatch::Start>(request.value)) {
    auto answer = co_await run_start(std::move(runtime));
    co_return answer;
  }
  if (std::holds_alternative<WslDispatch::ReadDaemonConfig>(request.value)) {
    auto answer = co_await run_read_config(std::move(runtime));
    co_return answer;
  }
  // No test guards this call. Any alternative without its own branch above, including one added
  // later, gets the resource report.
  auto answer = co_await run_resources(std::move(runtime));
  co_return answer;
}

// The executor is the one this coroutine runs on, so the setup producer runs where its caller
// runs. The token is handed to setup_stream unchanged.
boost::asio::awaitable<std::expected<streaming::FrameStream, DispatchError>> open_setup_stream(WslRuntime runtime,
                                                                                             async::CancellationToken token) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto consumer = setup_stream(executor, std::move(runtime), std::move(token));
  co_return streaming::FrameStream(std::move(consumer));
}

}  // namespace kestrelyn::wsl
