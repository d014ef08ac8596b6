#include "core/tunnel/recovered_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <optional>
#include <string>

#include "base/text/utf8.hpp"
#include "core/async/blocking.hpp"
#include "core/async/deadline.hpp"
#include "core/process/child_process.hpp"
#include "core/tunnel/store_file.hpp"

namespace kestrelyn::tunnel {

namespace asio = boost::asio;

namespace {

// `ps` answers at once; one that hangs is treated as a failed check.
constexpr std::chrono::seconds kPsLimit{10};

std::optional<std::string> read_exe_link(std::uint32_t pid) {
  const auto link = "/proc/" + std::to_string(pid) + "/exe";
  char buffer[PATH_MAX + 32];
  const auto length = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string_view trim(std::string_view text) {
  const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

asio::awaitable<bool> process_matches_path(std::uint32_t pid, std::filesystem::path expected) {
  // 0 would signal our own process group, 1 is init; neither can be a cloudflared of ours.
  if (pid <= 1 || pid > static_cast<std::uint32_t>(INT_MAX)) co_return false;
  auto look = [pid] { return read_exe_link(pid); };
  auto target = co_await async::run_blocking(std::move(look));
  if (target) co_return executable_paths_match(*target, expected);

  process::Command command;
  command.program = "ps";
  command.args = {"-p", std::to_string(pid), "-o", "command="};
  auto running = process::run(std::move(command), 64 * 1024);
  auto ran = co_await async::with_deadline(std::move(running), kPsLimit);
  if (!ran || !*ran || !(*ran)->status.success()) co_return false;
  const auto text = base::text::utf8_lossy((*ran)->out);
  co_return command_invokes_expected_path(trim(text), expected);
}

asio::awaitable<void> terminate_process(std::uint32_t pid, std::filesystem::path expected) {
  const bool ours = co_await process_matches_path(pid, std::move(expected));
  if (!ours) co_return;
  // The daemon does not wait for it to go, nor escalate: cloudflared ends cleanly on SIGTERM.
  (void)::kill(static_cast<pid_t>(pid), SIGTERM);
}

}  // namespace kestrelyn::tunnel
