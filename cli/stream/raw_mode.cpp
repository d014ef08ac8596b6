/*
 * Switches the session terminal to raw mode and reports its size. Both jobs go through
 * terminal_fd, which prefers standard input and otherwise opens /dev/tty. It also reports whether
 * it opened the descriptor, so only descriptors opened here are ever closed. enable saves the
 * attributes before applying cfmakeraw. The guard's destructor puts them back, and a moved-from
 * guard holds -1 and does nothing.
 */
#include "cli/stream/raw_mode.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestrelyn::cli::stream::terminal {

namespace {

// Reads errno at the moment of the call, so it must run straight after the failing call and before
// any close.
error::CliError io_failure() { return error::CliError::io(std::strerror(errno)); }

// Standard input when it is a terminal, else the controlling terminal opened for the purpose.
std::expected<std::pair<int, bool>, error::CliError> terminal_fd() {
  if (::isatty(STDIN_FILENO)) return std::pair{STDIN_FILENO, false};
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_failure());
  return std::pair{fd, true};
}

}  // namespace

std::expected<TerminalSize, error::CliError> session_terminal_size() {
  // The test variable yields a fixed size without touching any terminal.
  if (std::getenv(force_tty_variable) != nullptr) return TerminalSize{80, 24};
  winsize size{};
  // Standard output is asked first, then standard input; the first that answers wins.
  for (int fd : {STDOUT_FILENO, STDIN_FILENO}) {
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0) return TerminalSize{size.ws_col, size.ws_row};
  }
  auto tty = terminal_fd();
  if (!tty) return std::unexpected(std::move(tty).error());
  const int result = ::ioctl(tty->first, TIOCGWINSZ, &size);
  // errno is saved before close can overwrite it.
  const int saved_errno = errno;
  if (tty->second) ::close(tty->first);
  if (result != 0) return std::unexpected(error::CliError::io(std::strerror(saved_errno)));
  return TerminalSize{size.ws_col, size.ws_row};
}

std::expected<RawModeGuard, error::CliError> RawModeGuard::enable() {
  auto tty = terminal_fd();
  if (!tty) return std::unexpected(std::move(tty).error());
  const auto [fd, owns] = *tty;
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) {
    auto failure = io_failure();
    if (owns) ::close(fd);
    return std::unexpected(std::move(failure));
  }
  termios raw = saved;
  ::cfmakeraw(&raw);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    auto failure = io_failure();
    if (owns) ::close(fd);
    return std::unexpected(std::move(failure));
  }
  return RawModeGuard(fd, owns, saved);
}

RawModeGuard::~RawModeGuard() {
  if (fd_ < 0) return;
  // Nothing to do about a failure here: the session is over either way.
  (void)::tcsetattr(fd_, TCSANOW, &saved_);
  if (owns_fd_) ::close(fd_);
}

}  // namespace kestrelyn::cli::stream::terminal
