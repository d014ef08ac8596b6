/*
 * Starts cloudflared, reads its output from either pipe line by line until one line yields a
 * quick-tunnel address, and races each read against one deadline and a cancellation token. On
 * success the child goes to a detached guard task that keeps draining its output, so its pipes
 * never fill. The guard stops the child once the close token in GuardState is cancelled, whether
 * by close() or by a handle being dropped or overwritten. However the guard ends, EndMark then
 * cancels the ended token, which close() and EndWatch wait on. A failure before the address
 * appears terminates the child and reports the recent output.
 */
#include "core/tunnel/process.hpp"

#include <mutex>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <re2/re2.h>

#include "core/async/task.hpp"
#include "core/process/child_process.hpp"

namespace kestrelyn::tunnel {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using error::CoreError;

namespace {

// cloudflared's log lines are short; a longer one is cut off from the wait, not from the reading.
constexpr std::size_t kMaxLine = 256 * 1024;

// Finds an https URL that runs up to whitespace, '|', a quote or an angle bracket, so a URL
// printed inside a framed or quoted log line stops before the frame.
const re2::RE2& https_url_pattern() {
  static const re2::RE2 pattern(R"(https://[^\s|"'<>]+)");
  return pattern;
}

// One label of lowercase letters, digits and hyphens directly under the quoted domain, with an
// optional trailing slash; it is used with FullMatch, so nothing may come before or after.
const re2::RE2& quick_tunnel_pattern() {
  static const re2::RE2 pattern("https://[a-z0-9-]+\\." + re2::RE2::QuoteMeta(std::string(kQuickTunnelDomain)) + "/?");
  return pattern;
}

// The error code is dropped because both an expiry and a cancellation by the losing side of a race
// simply end the sleep.
asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
}

// True when the token won, false when the deadline passed.
asio::awaitable<bool> stop_waiting(std::chrono::steady_clock::time_point deadline, async::CancellationToken token) {
  auto sleeping = sleep_until(deadline);
  auto cancelled = token.cancelled();
  // The awaitable operator cancels whichever side loses, so neither the timer nor the token wait
  // outlives the race.
  auto raced = co_await (std::move(sleeping) || std::move(cancelled));
  co_return raced.index() == 1;
}

// Takes its own reference to the child, so the child stays alive while a lost race is still
// unwinding this read.
asio::awaitable<std::expected<std::optional<process::TaggedLine>, std::error_code>> next_line(
    std::shared_ptr<process::Child> child) {
  auto line = co_await child->next_line_of_either(kMaxLine);
  co_return line;
}

// Like next_line, it keeps the child alive for as long as the wait is pending.
asio::awaitable<std::expected<process::ExitStatus, std::error_code>> wait_exit(std::shared_ptr<process::Child> child) {
  auto status = co_await child->wait();
  co_return status;
}

// Kills the child unless it has already ended, then reaps it.
asio::awaitable<std::expected<void, CoreError>> terminate_child(std::shared_ptr<process::Child> child) {
  // try_wait does not block: it gives an error, true when the child has already ended (and is then
  // not signalled), or false when it still runs.
  auto exited = child->try_wait();
  if (!exited) co_return std::unexpected(CoreError::io(exited.error()));
  if (*exited) co_return std::expected<void, CoreError>{};
  // The whole process group is killed, and the wait that follows reaps the child.
  if (auto killed = child->kill_group()) co_return std::unexpected(CoreError::io(killed));
  auto reaped = co_await child->wait();
  if (!reaped) co_return std::unexpected(CoreError::io(reaped.error()));
  co_return std::expected<void, CoreError>{};
}

// Reads and drops the child's output until both pipes end, then reaps it: the child exited.
asio::awaitable<std::expected<void, CoreError>> drain_until_exit(std::shared_ptr<process::Child> child) {
  for (;;) {
    auto line = co_await child->next_line_of_either(kMaxLine);
    // A failed read and "no line" (both pipes closed) both end the drain; only the wait's error is
    // reported.
    if (!line || !*line) break;
  }
  auto status = co_await child->wait();
  if (!status) co_return std::unexpected(CoreError::io(status.error()));
  co_return std::expected<void, CoreError>{};
}

}  // namespace

// Shared by the guard task, each handle and every EndWatch. `result` is read under `mutex` only
// after `ended` is cancelled.
struct GuardState {
  std::shared_ptr<process::Child> child;
  async::CancellationToken close;  // cancelled: stop the child
  async::CancellationToken ended;  // cancelled: the guard is done, `result` is set
  std::mutex mutex;
  std::optional<std::expected<void, CoreError>> result;
};

namespace {

// Marks the end however the guard's coroutine ends, also when it is destroyed unfinished.
class EndMark {
 public:
  explicit EndMark(std::shared_ptr<GuardState> state) : state_(std::move(state)) {}
  EndMark(const EndMark&) = delete;
  EndMark& operator=(const EndMark&) = delete;
  // The child reference is dropped before the end is announced. When the coroutine is destroyed
  // unfinished, `result` stays empty, which close() reports as an error.
  ~EndMark() {
    state_->child.reset();
    state_->ended.cancel();
  }

 private:
  std::shared_ptr<GuardState> state_;
};

// Races a stop request against the child ending by itself. If close wins (index 0), the drain is
// cancelled and the child is killed and reaped. Otherwise the drain's own result is kept.
asio::awaitable<void> guard_task(std::shared_ptr<GuardState> state) {
  EndMark mark(state);
  auto child = state->child;
  auto closing = state->close.cancelled();
  auto draining = drain_until_exit(child);
  auto raced = co_await (std::move(closing) || std::move(draining));
  std::expected<void, CoreError> result;
  if (raced.index() == 0) {
    result = co_await terminate_child(child);
  } else {
    result = std::get<1>(std::move(raced));
  }
  // The result is stored before `mark` is destroyed, because `mark` was declared first and is
  // destroyed last, so `ended` is only cancelled once `result` is set.
  std::lock_guard lock(state->mutex);
  state->result = std::move(result);
}

RunningTunnelProcess spawn_process_guard(asio::any_io_executor executor, std::shared_ptr<process::Child> child,
                                         std::string url, std::optional<std::uint32_t> pid) {
  auto state = std::make_shared<GuardState>();
  state->child = std::move(child);
  // The task gets a fresh token, so cancelling the creation's token cannot end a tunnel that has
  // already published its address; only the close token stops it.
  async::spawn_task(std::move(executor), "tunnel.process_guard", async::CancellationToken{}, guard_task(state));
  return RunningTunnelProcess(std::move(url), pid, std::move(state));
}

}  // namespace

void push_recent_output(RecentOutput& recent, std::string line) {
  // For example, with 20 lines held, the 21st pushes out the 1st.
  if (recent.size() >= kRecentOutputLines) recent.pop_front();
  recent.push_back(std::move(line));
}

CoreError startup_error(std::string message, const RecentOutput& recent) {
  // With lines "a" and "b", the message becomes "msg; recent cloudflared output:\na\nb".
  if (recent.empty()) return CoreError::other(std::move(message));
  message += "; recent cloudflared output:\n";
  for (std::size_t i = 0; i < recent.size(); ++i) {
    if (i > 0) message += '\n';
    message += recent[i];
  }
  return CoreError::other(std::move(message));
}

std::expected<std::optional<std::string>, CoreError> parse_tunnel_url_line(std::string_view line) {
  re2::StringPiece input(line.data(), line.size());
  re2::StringPiece match;
  if (!https_url_pattern().Match(input, 0, input.size(), re2::RE2::UNANCHORED, &match, 1)) return std::nullopt;
  std::string_view url(match.data(), match.size());
  while (!url.empty() && std::string_view("]}),.:;").find(url.back()) != std::string_view::npos) url.remove_suffix(1);
  if (re2::RE2::FullMatch(url, quick_tunnel_pattern())) return std::optional<std::string>(std::string(url));
  return std::unexpected(CoreError::invalid_param("cloudflared tunnel URL must be under " +
                                                  std::string(kQuickTunnelDomain) + ", got " + std::string(url)));
}

std::string describe_limit(std::chrono::steady_clock::duration limit) {
  using namespace std::chrono;
  // The value is truncated, not rounded: 1500ms prints "1s", 250ms prints "250ms".
  if (limit >= seconds(1)) return std::to_string(duration_cast<seconds>(limit).count()) + "s";
  return std::to_string(duration_cast<milliseconds>(limit).count()) + "ms";
}

RunningTunnelProcess::RunningTunnelProcess(std::string url, std::optional<std::uint32_t> pid,
                                           std::shared_ptr<GuardState> guard)
    : url_(std::move(url)), pid_(pid), guard_(std::move(guard)) {}

RunningTunnelProcess& RunningTunnelProcess::operator=(RunningTunnelProcess&& other) noexcept {
  if (this != &other) {
    // Overwriting a live handle stops its child, just as destroying it would. The moved-from
    // shared_ptr is left null, so `other` stops nothing when it is destroyed.
    request_stop();
    url_ = std::move(other.url_);
    pid_ = other.pid_;
    guard_ = std::move(other.guard_);
  }
  return *this;
}

// A moved-from handle has no guard and requests nothing.
RunningTunnelProcess::~RunningTunnelProcess() { request_stop(); }

void RunningTunnelProcess::request_stop() {
  if (guard_) guard_->close.cancel();
}

bool RunningTunnelProcess::EndWatch::ended() const { return guard_->ended.is_cancelled(); }

asio::awaitable<void> RunningTunnelProcess::EndWatch::wait() const { co_await guard_->ended.cancelled(); }

// Takes the handle by value, so the caller gives up ownership. It waits for `ended`, then returns
// the guard's stored result.
asio::awaitable<std::expected<void, CoreError>> RunningTunnelProcess::close(RunningTunnelProcess process) {
  auto guard = process.guard_;
  if (!guard) co_return std::expected<void, CoreError>{};
  guard->close.cancel();
  co_await guard->ended.cancelled();
  std::lock_guard lock(guard->mutex);
  if (!guard->result) {
    co_return std::unexpected(CoreError::other("tunnel process task join failed: the guard ended without a result"));
  }
  co_return *guard->result;
}

asio::awaitable<std::expected<RunningTunnelProcess, CoreError>> run_cloudflared_until_url(
    std::filesystem::path executable, std::string origin_url, std::chrono::steady_clock::duration limit,
    async::CancellationToken token) {
  process::Command command;
  command.program = std::move(executable);
  command.args = {"tunnel", "--url", std::move(origin_url)};
  auto executor = co_await asio::this_coro::executor;
  auto spawned = process::Child::spawn(executor, command);
  if (!spawned) co_return std::unexpected(CoreError::io(spawned.error()));
  auto child = std::make_shared<process::Child>(std::move(*spawned));
  const auto raw_pid = child->pid();
  std::optional<std::uint32_t> pid;
  // A pid that is not positive leaves `pid` empty.
  if (raw_pid > 0) pid = static_cast<std::uint32_t>(raw_pid);

  RecentOutput recent;
  // One absolute deadline covers both the reading phase and the exit wait, so the new stop_waiting
  // in each iteration never extends the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto reading = next_line(child);
    auto stopping = stop_waiting(deadline, token);
    auto raced = co_await (std::move(reading) || std::move(stopping));
    // Index 1 means the deadline passed or the token was cancelled. A failure to terminate the
    // child is reported ahead of the time-out or cancellation message.
    if (raced.index() == 1) {
      const bool cancelled = std::get<1>(raced);
      auto stopped = co_await terminate_child(child);
      if (!stopped) co_return std::unexpected(std::move(stopped).error());
      if (cancelled) co_return std::unexpected(CoreError::other("cloudflared startup cancelled"));
      co_return std::unexpected(startup_error("cloudflared startup timed out after " + describe_limit(limit), recent));
    }
    auto line = std::get<0>(std::move(raced));
    if (!line || !*line) {
      // Both outputs ended (or cannot be read): what is left to wait for is the exit.
      break;
    }
    push_recent_output(recent, (*line)->text);
    auto url = parse_tunnel_url_line((*line)->text);
    // If the address is outside the domain, the child is killed and the refusal is returned.
    if (!url) {
      auto stopped = co_await terminate_child(child);
      (void)stopped;  // the parser's refusal is what the caller needs to hear
      co_return std::unexpected(std::move(url).error());
    }
    // The child is handed to the guard together with its address and pid.
    if (*url) co_return spawn_process_guard(executor, child, std::move(**url), pid);
  }

  // The output ended without an address, so the code waits for the exit under the same deadline
  // and then reports the exit status with the recent lines.
  auto exiting = wait_exit(child);
  auto stopping = stop_waiting(deadline, token);
  auto raced = co_await (std::move(exiting) || std::move(stopping));
  if (raced.index() == 1) {
    const bool cancelled = std::get<1>(raced);
    auto stopped = co_await terminate_child(child);
    if (!stopped) co_return std::unexpected(std::move(stopped).error());
    if (cancelled) co_return std::unexpected(CoreError::other("cloudflared startup cancelled"));
    co_return std::unexpected(startup_error("cloudflared startup timed out after " + describe_limit(limit), recent));
  }
  auto status = std::get<0>(std::move(raced));
  if (!status) co_return std::unexpected(CoreError::io(status.error()));
  co_return std::unexpected(startup_error(
      "cloudflared exited with " + process::describe(*status) + " before publishing a tunnel URL", recent));
}

}  // namespace kestrelyn::tunnel
