#pragma once
// The user's terminal during a session: raw mode on, restored on every way out, and its size.

#include <termios.h>

#include <cstdint>
#include <expected>
#include <utility>

#include "cli/error/cli_error.hpp"

namespace kestrelyn::cli::stream::terminal {

inline constexpr const char* force_tty_variable = "KESTRELYN_FORCE_TTY_TEST";

struct TerminalSize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// 80 by 24 when KESTRELYN_FORCE_TTY_TEST is set (the terminal is not asked); else the controlling
// terminal's size, or io_error.
std::expected<TerminalSize, error::CliError> session_terminal_size();

// Holds the terminal in raw mode; destroying it puts back the attributes saved when raw mode was
// switched on, ignoring a failure there.
class RawModeGuard {
 public:
  // The interrupt, quit and end-of-file keys become ordinary input bytes for the remote shell.
  static std::expected<RawModeGuard, error::CliError> enable();

  RawModeGuard(RawModeGuard&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), owns_fd_(other.owns_fd_), saved_(other.saved_) {}
  RawModeGuard& operator=(RawModeGuard&&) = delete;
  RawModeGuard(const RawModeGuard&) = delete;
  ~RawModeGuard();

 private:
  RawModeGuard(int fd, bool owns_fd, const termios& saved) : fd_(fd), owns_fd_(owns_fd), saved_(saved) {}
  int fd_ = -1;
  bool owns_fd_ = false;
  termios saved_{};
};

}  // namespace kestrelyn::cli::stream::terminal
