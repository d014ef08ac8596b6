#pragma once
// Outside tools run as child processes: argument vectors built in code (never a shell string),
// standard input empty, both outputs read through pipes on the io threads, and every child
// reaped, also one whose caller stopped waiting. Each child leads a process group of its own, so
// killing it also kills what it started.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace kestrelyn::process {

// One child process to start.
struct Command {
  // A path, or a bare name looked up on the daemon's PATH.
  std::filesystem::path program;
  std::vector<std::string> args;
  // Set on top of the daemon's own environment, in order.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> working_dir;

  Command& arg(std::string value);
  // Replaces an earlier setting of the same name.
  void set_env(std::string name, std::string value);
  const std::string* env_value(std::string_view name) const;
};

// How a child ended, as waitpid reported it.
struct ExitStatus {
  int raw = 0;
  bool success() const;
  // None when a signal ended it.
  std::optional<int> code() const;
};

// "exit status: N", or "signal: N" for a child a signal ended.
std::string describe(const ExitStatus& status);

enum class Pipe { Stdout, Stderr };

// One line of either output, with the output it came from.
struct TaggedLine {
  Pipe pipe;
  std::string text;
};

struct Captured {
  ExitStatus status;
  std::string out;
  std::string err;
};

inline constexpr std::size_t kMaxCapturedOutput = 64 * 1024 * 1024;

class Child {
 public:
  // Starts the program with standard input from /dev/null and both outputs piped. A program
  // that cannot be started (missing, not executable, a working directory that does not exist)
  // fails here with the operating system's error.
  static std::expected<Child, std::error_code> spawn(boost::asio::any_io_executor executor,
                                                     const Command& command);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  // A child that has not been reaped yet is handed to a background task that keeps draining
  // its outputs (so it never dies of a closed pipe) and reaps it when it ends.
  ~Child();

  pid_t pid() const;

  // The next line of that output without its "\n" (or "\r\n"); a last line without one too;
  // nothing at the end. A line longer than `max_line` fails with message_size. Safe to cancel:
  // bytes read so far stay for the next call.
  boost::asio::awaitable<std::expected<std::optional<std::string>, std::error_code>> next_line(
      Pipe pipe, std::size_t max_line);

  // The next line of either output, as next_line gives it, until both have ended. Lines keep
  // their order within each output; across the two, the lines of one read are handed out before
  // those of a later one, and a chatty output never holds back lines the other already gave.
  // Safe to cancel: whatever either read took stays for the next call.
  boost::asio::awaitable<std::expected<std::optional<TaggedLine>, std::error_code>> next_line_of_either(
      std::size_t max_line);

  // Everything up to the end of that output; more than `max_bytes` fails with message_size.
  boost::asio::awaitable<std::expected<std::string, std::error_code>> read_to_end(
      Pipe pipe, std::size_t max_bytes);

  // True once the child has ended, which reaps it; never blocks.
  std::expected<bool, std::error_code> try_wait();
  boost::asio::awaitable<std::expected<ExitStatus, std::error_code>> wait();

  // SIGKILL to the child's process group; nothing once the child has been reaped, so a reused
  // process id is never hit.
  std::error_code kill_group();

  struct State;

 private:
  friend boost::asio::awaitable<std::expected<Captured, std::error_code>> run(Command command,
                                                                             std::size_t max_output);
  explicit Child(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Runs the command to its end with both outputs captured whole, each bounded by `max_output`
// (a child that writes more is killed and the run fails with message_size). A run that is
// cancelled, by its caller or a deadline, kills the child's process group on its way out, so a
// hung tool cannot hold the call or outlive it.
boost::asio::awaitable<std::expected<Captured, std::error_code>> run(
    Command command, std::size_t max_output = kMaxCapturedOutput);

}  // namespace kestrelyn::process
