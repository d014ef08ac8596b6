/*
 * Yields WSL setup progress from a fixed script so tests can exercise the real streaming path.
 * ScriptedSource hands out numbered records, then waits and ends, and its destructor leaves a
 * trace in the marker file. open_test_stream passes a fresh source to run_stream on the calling
 * coroutine's executor and wraps the consumer as a FrameStream.
 */
#include "daemon/runtime/routes_test_stream.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/streaming/runner.hpp"
#include "ipc-types/wsl/wsl_setup_progress.hpp"

namespace kestrelyn::runtime {
namespace {

class ScriptedSource final : public streaming::StreamSource<ipc::WslSetupProgress> {
 public:
  explicit ScriptedSource(std::string marker) : marker_(std::move(marker)) {}
  // Opened in append mode, so earlier lines stay and each released source adds its own "stopped".
  ~ScriptedSource() override {
    std::ofstream out(marker_, std::ios::app);
    out << "stopped\n";
  }

  boost::asio::awaitable<std::optional<std::expected<ipc::WslSetupProgress, error::CoreError>>>
  next() override {
    if (sent_ < 3) {
      ++sent_;
      co_return ipc::WslSetupProgress{ipc::WslSetupInstallingPackages{
          ipc::WslSetupPhase::InstallingDocker, "test line " + std::to_string(sent_)}};
    }
    // Longer than one heartbeat period, so the silence shows as a heartbeat line.
    boost::asio::steady_timer silence(co_await boost::asio::this_coro::executor,
                                      std::chrono::seconds(16));
    // as_tuple returns a cancelled or failed wait as an error code instead of throwing, so the
    // stream still ends with nullopt.
    auto [ec] = co_await silence.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)ec;
    co_return std::nullopt;
  }

 private:
  std::string marker_;
  int sent_ = 0;
};

}  // namespace

std::optional<std::string> test_stream_marker() {
  const char* marker = std::getenv("KESTRELYN_TEST_STREAM_PRODUCER");
  // Unset and empty both leave the scripted stream off.
  if (marker == nullptr || *marker == '\0') return std::nullopt;
  return std::string(marker);
}

boost::asio::awaitable<std::expected<streaming::FrameStream, backend_host::DispatchError>>
open_test_stream(std::string marker, async::CancellationToken token) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto consumer = streaming::run_stream<ipc::WslSetupProgress>(
      executor, std::make_unique<ScriptedSource>(std::move(marker)), streaming::StreamConfig{},
      std::move(token));
  // This path never produces a DispatchError; it always yields a stream.
  co_return streaming::FrameStream(std::move(consumer));
}

}  // namespace kestrelyn::runtime
