#pragma once
// The checks that guard every signal to a cloudflared this daemon did not start: one recovered
// from the tunnel list only has a pid and a path, and the pid may long since belong to another
// program.

#include <cstdint>
#include <filesystem>

#include <boost/asio/awaitable.hpp>

namespace kestrelyn::tunnel {

// Whether `pid` still runs the executable at `expected`: the process's executable link decides
// where it can be read, else the command line `ps` reports. pids 0 and 1 are never ours; every
// failure answers false.
boost::asio::awaitable<bool> process_matches_path(std::uint32_t pid, std::filesystem::path expected);

// SIGTERM to `pid` when it passes the check; nothing otherwise, and never an error.
boost::asio::awaitable<void> terminate_process(std::uint32_t pid, std::filesystem::path expected);

}  // namespace kestrelyn::tunnel
