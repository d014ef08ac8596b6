#pragma once
// The daemon's side of an interactive terminal: one WebSocket bridged to one exec. The client's
// keystrokes and resizes go to the exec, its output and exit code to the client; a client that
// stops answering is timed out; every failure reaches the client as one coded error message
// and a close frame.
//
// Three tasks on one strand share a bounded command queue: the reader (client frames), the
// output task (exec output, then the exit code) and the writer (the only one that sends on the
// socket, also sending pings and checking liveness). A session that ends while its exec still
// runs (the client closed or went away, the daemon stops, a failure) hangs up on the exec's
// processes in the container, as a closed terminal would.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/time/clock.hpp"
#include "core/async/cancellation.hpp"
#include "core/docker/multiplexed_stream.hpp"
#include "core/error/core_error.hpp"
#include "core/terminal/docker_attach.hpp"
#include "core/terminal/session_error.hpp"

namespace kestrelyn::terminal {

using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

struct TerminalSessionConfig {
  std::size_t channel_capacity{256};
  // Period of the ping and of the liveness check.
  std::chrono::steady_clock::duration liveness_interval{std::chrono::seconds(15)};
  // Silence after which the client counts as gone; also the limit of every send, input write
  // and resize.
  std::chrono::steady_clock::duration liveness_timeout{std::chrono::seconds(30)};
  // What the ping and liveness schedule is measured and waited on.
  std::shared_ptr<const base::time::Clock> clock = base::time::system_clock();
};

// Close requested: moves once from false to true.
class ShutdownState {
 public:
  void request_close() { closed_->store(true); }
  bool is_closed() const { return closed_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
};

// When the client was last heard from. Output from the exec does not count.
class SessionLivenessState {
 public:
  using Clock = base::time::Clock;

  explicit SessionLivenessState(std::shared_ptr<const Clock> clock = base::time::system_clock());

  void record_activity();
  void record_peer_activity() { record_activity(); }
  // True when strictly more than `timeout` passed since the last activity.
  bool is_timed_out(std::chrono::steady_clock::duration timeout) const;

 private:
  struct State {
    std::mutex mutex;
    Clock::SteadyTime last;
  };
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<State> state_;
};

// Runs the session until it ends; success when it ended normally (the exec exited, the client
// closed, or `stop` was cancelled because the daemon is stopping: the client then gets a close
// frame), else the error that ended it, whose text begins with its code.
boost::asio::awaitable<std::expected<void, error::CoreError>> run_terminal_session(
    WebSocket socket, DockerTerminalAttach attach, TerminalSessionConfig config = {},
    async::CancellationToken stop = {});

// One output chunk as the message that carries it, base64: stderr as "stderr", every other kind
// as "stdout".
ipc::TerminalServerMessage log_output_to_message(const docker::LogChunk& chunk);

}  // namespace kestrelyn::terminal
