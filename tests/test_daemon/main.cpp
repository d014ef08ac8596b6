// The daemon as shipped plus two scripts the end-to-end tests switch on by naming a marker file:
// a scheduler handler for auto_prune (KESTRELYN_TEST_SCHEDULER_HANDLER, see
// scripted_scheduler_handler.hpp) and a stream in place of wsl_setup
// (KESTRELYN_TEST_STREAM_PRODUCER). The script goes through the real route and
// runner: three records, sixteen seconds of silence (one heartbeat), then the end. The marker
// gets the line "stopped" when the producer is released, so a test sees when it stopped.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/streaming/runner.hpp"
#include "daemon/runtime/run.hpp"
#include "daemon/runtime/scheduler_handlers.hpp"
#include "daemon/runtime/stream_substitute.hpp"
#include "ipc-types/wsl/wsl_setup_progress.hpp"
#include "tests/test_daemon/scripted_scheduler_handler.hpp"

namespace kestrelyn::test_daemon {
namespace {

std::string& marker_path() {
  static std::string path;
  return path;
}

class ScriptedSource final : public streaming::StreamSource<ipc::WslSetupProgress> {
 public:
  explicit ScriptedSource(std::string marker) : marker_(std::move(marker)) {}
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
    auto [ec] = co_await silence.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)ec;
    co_return std::nullopt;
  }

 private:
  std::string marker_;
  int sent_ = 0;
};

boost::asio::awaitable<std::expected<streaming::FrameStream, backend_host::DispatchError>> open_scripted_stream(
    async::CancellationToken token) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto consumer = streaming::run_stream<ipc::WslSetupProgress>(
      executor, std::make_unique<ScriptedSource>(marker_path()), streaming::StreamConfig{},
      std::move(token));
  co_return streaming::FrameStream(std::move(consumer));
}

}  // namespace
}  // namespace kestrelyn::test_daemon

int main() {
  using namespace kestrelyn;
  const char* marker = std::getenv("KESTRELYN_TEST_STREAM_PRODUCER");
  if (marker != nullptr && *marker != '\0') {
    test_daemon::marker_path() = marker;
    runtime::install_stream_substitute({"wsl_setup", &test_daemon::open_scripted_stream});
  }
  const char* scheduler_marker = std::getenv("KESTRELYN_TEST_SCHEDULER_HANDLER");
  if (scheduler_marker != nullptr && *scheduler_marker != '\0') {
    runtime::install_scheduler_handler_substitute(ipc::TaskKind::AutoPrune,
                                                  test_daemon::scripted_scheduler_handler(scheduler_marker));
  }
  return runtime::daemon_main();
}
