#include "core/process/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/async/task.hpp"
#include "base/error/try.hpp"

extern char** environ;

namespace kestrelyn::process {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;

Command& Command::arg(std::string value) {
  args.push_back(std::move(value));
  return *this;
}

void Command::set_env(std::string name, std::string value) {
  for (auto& entry : env) {
    if (entry.first == name) {
      entry.second = std::move(value);
      return;
    }
  }
  env.emplace_back(std::move(name), std::move(value));
}

const std::string* Command::env_value(std::string_view name) const {
  const std::string* found = nullptr;
  for (const auto& entry : env) {
    if (entry.first == name) found = &entry.second;
  }
  return found;
}

bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

std::optional<int> ExitStatus::code() const {
  if (!WIFEXITED(raw)) return std::nullopt;
  return WEXITSTATUS(raw);
}

std::string describe(const ExitStatus& status) {
  if (auto code = status.code()) return "exit status: " + std::to_string(*code);
  if (WIFSIGNALED(status.raw)) return "signal: " + std::to_string(WTERMSIG(status.raw));
  return "wait status: " + std::to_string(status.raw);
}

struct Child::State {
  asio::any_io_executor executor;
  pid_t pid = -1;
  bool reaped = false;
  ExitStatus status;
  std::optional<stream_descriptor> out;
  std::optional<stream_descriptor> err;
  std::string out_buffer;
  std::string err_buffer;
  // The output whose lines next_line_of_either hands out first.
  Pipe serving = Pipe::Stdout;
  // Readable once the child has ended; absent where the system has no process descriptors,
  // and then the wait polls.
  std::optional<stream_descriptor> pidfd;
};

namespace {

using StatePtr = std::shared_ptr<Child::State>;

std::error_code last_error() { return {errno, std::system_category()}; }

constexpr std::size_t kReadChunk = 64 * 1024;

std::optional<stream_descriptor>& pipe_of(Child::State& state, Pipe pipe) {
  return pipe == Pipe::Stdout ? state.out : state.err;
}

std::string& buffer_of(Child::State& state, Pipe pipe) {
  return pipe == Pipe::Stdout ? state.out_buffer : state.err_buffer;
}

// The daemon's environment with the command's settings applied on top.
std::vector<std::string> child_environment(const Command& command) {
  std::map<std::string, std::string> variables;
  std::vector<std::string> order;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    std::string name(text.substr(0, equals));
    if (variables.emplace(name, std::string(text.substr(equals + 1))).second) order.push_back(name);
  }
  for (const auto& [name, value] : command.env) {
    auto [it, inserted] = variables.insert_or_assign(name, value);
    if (inserted) order.push_back(name);
  }
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& name : order) out.push_back(name + "=" + variables[name]);
  return out;
}

// A pipe whose two ends close themselves at exec, so no other child inherits them.
int cloexec_pipe(int (&fds)[2]) {
#if defined(__linux__)
  return ::pipe2(fds, O_CLOEXEC);
#else
  // FIXME: without pipe2 the ends are marked only afterwards, so a spawn on another thread in
  // between could inherit them.
  if (::pipe(fds) != 0) return -1;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return 0;
#endif
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Gives the unused tail of a buffer back however the read in between ends, a cancellation that
// throws at the await included, so no filler bytes are ever taken for output.
class UnusedTail {
 public:
  UnusedTail(std::string& buffer, std::size_t kept) : buffer_(buffer), kept_(kept) {}
  UnusedTail(const UnusedTail&) = delete;
  UnusedTail& operator=(const UnusedTail&) = delete;
  ~UnusedTail() { buffer_.resize(kept_); }
  void keep(std::size_t size) { kept_ = size; }

 private:
  std::string& buffer_;
  std::size_t kept_;
};

// Reads one more chunk of that output into its buffer; false at its end (the pipe is closed).
// What the read took stays in the buffer even when nobody awaits the result any more, so a read
// that loses a race loses no bytes.
asio::awaitable<std::expected<bool, std::error_code>> read_more(StatePtr state, Pipe pipe) {
  auto& descriptor = pipe_of(*state, pipe);
  if (!descriptor) co_return false;
  auto& buffer = buffer_of(*state, pipe);
  const auto old_size = buffer.size();
  UnusedTail tail(buffer, old_size);
  buffer.resize(old_size + kReadChunk);
  auto [ec, count] = co_await descriptor->async_read_some(
      asio::buffer(buffer.data() + old_size, kReadChunk), asio::as_tuple(asio::use_awaitable));
  tail.keep(old_size + count);
  if (ec == asio::error::eof) {
    descriptor.reset();
    co_return false;
  }
  if (ec) co_return std::unexpected(ec);
  co_return true;
}

// A whole line already read from that output, taken out of its buffer; once the output has
// ended, what is left is its last line.
std::optional<std::string> take_buffered_line(Child::State& state, Pipe pipe) {
  auto& buffer = buffer_of(state, pipe);
  if (auto end = buffer.find('\n'); end != std::string::npos) {
    std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  if (pipe_of(state, pipe) || buffer.empty()) return std::nullopt;
  std::string line = std::move(buffer);
  buffer.clear();
  return line;
}

// A read that completed while its caller was being cancelled: the bytes stay in the buffer, and
// no line is taken out that the caller would never see.
std::error_code cancelled_read() { return std::make_error_code(std::errc::operation_canceled); }

asio::awaitable<std::expected<std::optional<std::string>, std::error_code>> next_line_of(
    StatePtr state, Pipe pipe, std::size_t max_line) {
  for (;;) {
    if (auto line = take_buffered_line(*state, pipe)) co_return line;
    if (!pipe_of(*state, pipe)) co_return std::nullopt;
    if (buffer_of(*state, pipe).size() > max_line) {
      co_return std::unexpected(std::make_error_code(std::errc::message_size));
    }
    auto more = co_await read_more(state, pipe);
    if (!more) co_return std::unexpected(more.error());
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) co_return std::unexpected(cancelled_read());
  }
}

Pipe other_pipe(Pipe pipe) { return pipe == Pipe::Stdout ? Pipe::Stderr : Pipe::Stdout; }

asio::awaitable<std::expected<std::optional<TaggedLine>, std::error_code>> next_line_of_either_of(
    StatePtr state, std::size_t max_line) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    // The output served last goes on while its reads so far hold whole lines, then the other:
    // lines leave roughly in the order they were read, and neither output waits behind a read.
    for (Pipe pipe : {state->serving, other_pipe(state->serving)}) {
      if (auto line = take_buffered_line(*state, pipe)) {
        state->serving = pipe;
        co_return TaggedLine{pipe, std::move(*line)};
      }
      if (buffer_of(*state, pipe).size() > max_line) {
        co_return std::unexpected(std::make_error_code(std::errc::message_size));
      }
    }
    const bool out_open = state->out.has_value();
    const bool err_open = state->err.has_value();
    if (!out_open && !err_open) co_return std::nullopt;
    std::expected<bool, std::error_code> more;
    if (out_open && err_open) {
      // Either read keeps what it took in its own buffer, so the one that loses the race loses
      // nothing: its bytes are there at the next look.
      auto from_out = read_more(state, Pipe::Stdout);
      auto from_err = read_more(state, Pipe::Stderr);
      auto raced = co_await (std::move(from_out) || std::move(from_err));
      if (raced.index() == 0) {
        more = std::get<0>(raced);
      } else {
        more = std::get<1>(raced);
      }
    } else {
      more = co_await read_more(state, out_open ? Pipe::Stdout : Pipe::Stderr);
    }
    if (!more) co_return std::unexpected(more.error());
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) co_return std::unexpected(cancelled_read());
  }
}

asio::awaitable<std::expected<std::string, std::error_code>> read_to_end_of(StatePtr state, Pipe pipe,
                                                                            std::size_t max_bytes) {
  auto& buffer = buffer_of(*state, pipe);
  for (;;) {
    if (buffer.size() > max_bytes) co_return std::unexpected(std::make_error_code(std::errc::message_size));
    auto more = co_await read_more(state, pipe);
    if (!more) co_return std::unexpected(more.error());
    if (!*more) {
      std::string all = std::move(buffer);
      buffer.clear();
      co_return all;
    }
  }
}

// As read_to_end_of, but a child that writes past the bound is killed, so the read of its other
// output ends too.
asio::awaitable<std::expected<std::string, std::error_code>> read_whole_output(StatePtr state, Pipe pipe,
                                                                               std::size_t max_bytes) {
  auto read = co_await read_to_end_of(state, pipe, max_bytes);
  if (!read && read.error() == std::errc::message_size && !state->reaped) {
    base::ignore_error(::kill(-state->pid, SIGKILL), "the run fails anyway");
  }
  co_return read;
}

asio::awaitable<void> drain(StatePtr state, Pipe pipe) {
  for (;;) {
    auto more = co_await read_more(state, pipe);
    buffer_of(*state, pipe).clear();
    if (!more || !*more) co_return;
  }
}

std::expected<bool, std::error_code> poll_exit(Child::State& state) {
  if (state.reaped) return true;
  for (;;) {
    int status = 0;
    pid_t waited = ::waitpid(state.pid, &status, WNOHANG);
    if (waited == state.pid) {
      state.reaped = true;
      state.status.raw = status;
      state.pidfd.reset();
      return true;
    }
    if (waited == 0) return false;
    if (errno == EINTR) continue;
    return std::unexpected(last_error());
  }
}

asio::awaitable<std::expected<ExitStatus, std::error_code>> wait_exit(StatePtr state) {
  for (;;) {
    auto ended = poll_exit(*state);
    if (!ended) co_return std::unexpected(ended.error());
    if (*ended) co_return state->status;
    if (state->pidfd) {
      auto [ec] = co_await state->pidfd->async_wait(stream_descriptor::wait_read,
                                                    asio::as_tuple(asio::use_awaitable));
      if (ec) co_return std::unexpected(ec);
      continue;
    }
    asio::steady_timer timer(state->executor, std::chrono::milliseconds(20));
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(ec);
  }
}

// What is left of a child nobody waits for: its outputs drained so it can write on, then its
// exit collected. A child that outlives its pipes (it handed them to a descendant) is reaped
// as soon as it ends.
asio::awaitable<void> reap_in_background(StatePtr state) {
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (wait_exit(state) || (drain(state, Pipe::Stdout) && drain(state, Pipe::Stderr)));
  if (first.index() == 1) {
    auto ended = co_await wait_exit(state);
    base::ignore_error(ended, "nobody is left to tell");
  }
}

}  // namespace

Child::Child(std::shared_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Child::~Child() {
  if (!state_ || state_->reaped) return;
  auto executor = state_->executor;
  async::spawn_task(std::move(executor), "process.reaper", async::CancellationToken{},
                    reap_in_background(std::move(state_)));
}

std::expected<Child, std::error_code> Child::spawn(asio::any_io_executor executor, const Command& command) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (cloexec_pipe(out_pipe) != 0) return std::unexpected(last_error());
  if (cloexec_pipe(err_pipe) != 0) {
    auto failure = last_error();
    close_fd(out_pipe[0]);
    close_fd(out_pipe[1]);
    return std::unexpected(failure);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copy only; the originals close themselves at exec.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // Nothing else of ours reaches the child: Asio opens its sockets without close-on-exec, and a
  // tool that outlives the daemon (a tunnel after a kill -9) would otherwise hold the daemon's
  // listening port, so the next client finds a port that accepts and never answers.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (command.working_dir) posix_spawn_file_actions_addchdir_np(&actions, command.working_dir->c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so a kill reaches what the tool starts; signals as a fresh program
  // expects them (the daemon ignores SIGPIPE, and ignored signals survive exec).
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t mask;
  sigemptyset(&mask);
  posix_spawnattr_setsigmask(&attributes, &mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  std::string program = command.program.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> args = command.args;
  for (auto& value : args) argv.push_back(value.data());
  argv.push_back(nullptr);
  auto environment = child_environment(command);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int failure = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (failure != 0) {
    close_fd(out_pipe[0]);
    close_fd(err_pipe[0]);
    return std::unexpected(std::error_code(failure, std::system_category()));
  }

  auto state = std::make_shared<State>();
  state->executor = executor;
  state->pid = pid;
  state->out.emplace(executor, out_pipe[0]);
  state->err.emplace(executor, err_pipe[0]);
#if defined(__linux__)
  // Through syscall(): the C library of Debian 12 declares pidfd_open without C linkage.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) state->pidfd.emplace(executor, pidfd);
#endif
  return Child(std::move(state));
}

pid_t Child::pid() const { return state_->pid; }

asio::awaitable<std::expected<std::optional<std::string>, std::error_code>> Child::next_line(
    Pipe pipe, std::size_t max_line) {
  return next_line_of(state_, pipe, max_line);
}

asio::awaitable<std::expected<std::optional<TaggedLine>, std::error_code>> Child::next_line_of_either(
    std::size_t max_line) {
  return next_line_of_either_of(state_, max_line);
}

asio::awaitable<std::expected<std::string, std::error_code>> Child::read_to_end(Pipe pipe,
                                                                                std::size_t max_bytes) {
  return read_to_end_of(state_, pipe, max_bytes);
}

std::expected<bool, std::error_code> Child::try_wait() { return poll_exit(*state_); }

asio::awaitable<std::expected<ExitStatus, std::error_code>> Child::wait() { return wait_exit(state_); }

std::error_code Child::kill_group() {
  if (state_->reaped) return {};
  if (::kill(-state_->pid, SIGKILL) != 0) return last_error();
  return {};
}

namespace {

// A run that ends without the child's status (its caller stopped waiting, a deadline passed, a
// read failed) takes the tool and what it started down with it: nobody will read what they
// write, and a hung tool must not outlive the call that started it. The reaper the Child leaves
// behind then finishes at once instead of waiting for a tool that may never end.
class KillUnlessReaped {
 public:
  explicit KillUnlessReaped(Child& child) : child_(child) {}
  KillUnlessReaped(const KillUnlessReaped&) = delete;
  KillUnlessReaped& operator=(const KillUnlessReaped&) = delete;
  ~KillUnlessReaped() { base::ignore_error(child_.kill_group(), "the run has ended either way"); }

 private:
  Child& child_;
};

}  // namespace

asio::awaitable<std::expected<Captured, std::error_code>> run(Command command, std::size_t max_output) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  auto child = Child::spawn(executor, command);
  if (!child) co_return std::unexpected(child.error());
  KillUnlessReaped stop_on_exit(*child);
  auto outputs = co_await (read_whole_output(child->state_, Pipe::Stdout, max_output) &&
                           read_whole_output(child->state_, Pipe::Stderr, max_output));
  auto& [out, err] = outputs;
  if (!out) co_return std::unexpected(out.error());
  if (!err) co_return std::unexpected(err.error());
  auto ended = co_await child->wait();
  if (!ended) co_return std::unexpected(ended.error());
  co_return Captured{*ended, std::move(*out), std::move(*err)};
}

}  // namespace kestrelyn::process
