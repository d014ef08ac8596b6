/*
 * Measures one ping round trip. The address is checked, turned into a `ping` command with
 * platform-specific arguments and run under an outer 5-second wait, and then the "time=" value is
 * read from the output. Any failure along the way leaves an empty output, and so no time.
 */
#include "core/system/ping.hpp"

#include <charconv>
#include <chrono>
#include <system_error>

#include "core/async/deadline.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::system {

namespace asio = boost::asio;

namespace {

// This is longer than ping's own 3-second limit, so a normal run finishes before the wait is given
// up.
constexpr std::chrono::seconds kWaitLimit{5};

asio::awaitable<std::expected<process::Captured, std::error_code>> run_captured(process::Command command) {
  auto ran = co_await process::run(std::move(command));
  co_return ran;
}

}  // namespace

void apply_ping_args(process::Command& command, const std::string& address) {
#if defined(__APPLE__)
  command.arg("-c").arg("1").arg("-t").arg("3");
#else
  command.arg("-c").arg("1").arg("-w").arg("3");
#endif
  command.arg(address);
}

std::optional<double> parse_ping_time(std::string_view output) {
  auto at = output.find("time=");
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = output.substr(at + 5);
  std::size_t end = 0;
  while (end < rest.size() && ((rest[end] >= '0' && rest[end] <= '9') || rest[end] == '.')) ++end;
  if (end == 0) return std::nullopt;
  double value = 0;
  auto [stop, failure] = std::from_chars(rest.data(), rest.data() + end, value);
  // A span like "1.2.3" parses only as far as "1.2", so it is rejected rather than read short.
  if (failure != std::errc{} || stop != rest.data() + end) return std::nullopt;
  return value;
}

asio::awaitable<std::string> run_ping(process::Command command) {
  // Past the limit the wait is given up; the child, bound by its own 3 seconds, is reaped when
  // it ends.
  auto ran = co_await async::with_deadline(run_captured(std::move(command)), kWaitLimit);
  if (!ran || !*ran || !(*ran)->status.success()) co_return std::string();
  co_return base::text::utf8_lossy((*ran)->out);
}

asio::awaitable<std::optional<double>> ping(std::string address) {
  // A NUL cannot be passed in a process argument, and ping would read a leading "-" as an option.
  if (address.starts_with('-') || address.find('\0') != std::string::npos) co_return std::nullopt;
  process::Command command{"ping", {}, {}, std::nullopt};
  apply_ping_args(command, address);
  auto output = co_await run_ping(std::move(command));
  co_return parse_ping_time(output);
}

}  // namespace kestrelyn::system
