#pragma once
// One cloudflared child per managed quick tunnel: started, watched until it prints its public
// address, then owned by a guard task that keeps reading its output for the tunnel's life (so a
// chatty cloudflared never blocks on a full pipe), kills it when asked or when its handle is
// dropped, and announces when it has ended.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/error/core_error.hpp"

namespace kestrelyn::process {
class Child;
}

namespace kestrelyn::tunnel {

// Every address the quick-tunnel service hands out lies directly under this domain.
inline constexpr std::string_view kQuickTunnelDomain = "trycloudflare.com";
inline constexpr std::size_t kRecentOutputLines = 20;
// The creation's limit for cloudflared to print its address.
inline constexpr std::chrono::seconds kStartupLimit{30};

using RecentOutput = std::deque<std::string>;

// Keeps the last 20 lines, oldest first.
void push_recent_output(RecentOutput& recent, std::string line);

// Other: the message alone, or followed by "; recent cloudflared output:" and the lines.
error::CoreError startup_error(std::string message, const RecentOutput& recent);

// The quick-tunnel address in one output line, nothing for a line without an https URL, and
// InvalidParam when its first https URL lies outside the quick-tunnel domain.
std::expected<std::optional<std::string>, error::CoreError> parse_tunnel_url_line(std::string_view line);

struct GuardState;

// The handle of one running cloudflared. Dropping it without close() stops the child too.
class RunningTunnelProcess {
 public:
  RunningTunnelProcess(std::string url, std::optional<std::uint32_t> pid, std::shared_ptr<GuardState> guard);
  RunningTunnelProcess(RunningTunnelProcess&&) noexcept = default;
  RunningTunnelProcess& operator=(RunningTunnelProcess&&) noexcept;
  RunningTunnelProcess(const RunningTunnelProcess&) = delete;
  RunningTunnelProcess& operator=(const RunningTunnelProcess&) = delete;
  ~RunningTunnelProcess();

  const std::string& url() const { return url_; }
  std::optional<std::uint32_t> pid() const { return pid_; }

  // A watch on the child's end, usable after the handle is gone.
  class EndWatch {
   public:
    explicit EndWatch(std::shared_ptr<GuardState> guard) : guard_(std::move(guard)) {}
    bool ended() const;
    // Completes once the child has exited or was stopped, and the guard is done with it.
    boost::asio::awaitable<void> wait() const;

   private:
    std::shared_ptr<GuardState> guard_;
  };
  EndWatch end_watch() const { return EndWatch(guard_); }

  // Asks the guard to stop the child and waits for it: success, or the guard's Io error while
  // killing or reaping it. A child that had already exited is not signalled.
  static boost::asio::awaitable<std::expected<void, error::CoreError>> close(RunningTunnelProcess process);

 private:
  void request_stop();
  std::string url_;
  std::optional<std::uint32_t> pid_;
  std::shared_ptr<GuardState> guard_;
};

// Starts cloudflared as `tunnel --url <origin>` and waits, at most `limit`, for its address. On
// every failure but a failed wait the child is gone when this returns; on success the guard owns
// it.
boost::asio::awaitable<std::expected<RunningTunnelProcess, error::CoreError>> run_cloudflared_until_url(
    std::filesystem::path executable, std::string origin_url, std::chrono::steady_clock::duration limit,
    async::CancellationToken token);

// The limit as the time-out message writes it: whole seconds with "s", below one second "ms".
std::string describe_limit(std::chrono::steady_clock::duration limit);

}  // namespace kestrelyn::tunnel
