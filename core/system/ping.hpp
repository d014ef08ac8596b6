#pragma once
// The round trip to a network address, measured with the operating system's `ping`.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/process/child_process.hpp"

namespace kestrelyn::system {

// One echo request with the tool's own limit of 3 seconds for the whole run, then the
// address. The limit is spelled "-t 3" by the BSD ping of macOS and "-w 3" by Linux's, where
// "-t" would set the packet's time to live instead.
void apply_ping_args(process::Command& command, const std::string& address);

// The number after the first "time=", in milliseconds as ping printed it; nothing without one.
std::optional<double> parse_ping_time(std::string_view output);

// The standard output of a run that ended with 0 within 5 seconds; the empty text otherwise.
boost::asio::awaitable<std::string> run_ping(process::Command command);

// Never fails: no time (an unreachable host, a time-out, a missing tool, an address that
// starts with "-" and so is never handed to the tool) is nothing.
boost::asio::awaitable<std::optional<double>> ping(std::string address);

}  // namespace kestrelyn::system
