/*
 * Runs the `container` tool as a child process and turns its outcomes into AppleContainerError
 * values. output yields the raw capture, and run_bytes adds the exit-code check. run_unit and
 * run_text build on run_bytes, one dropping its output and the other decoding it. fail classifies
 * a failed run from its standard error.
 */
#include "core/apple_container/cli.hpp"

#include <utility>

#include "base/process/executable_lookup.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::apple_container::cli {

namespace asio = boost::asio;
using error::AppleContainerError;

namespace {

// Arguments are joined with single spaces and no quoting, for the failure message only.
std::string joined(const Args& args) {
  std::string text;
  for (const auto& arg : args) {
    if (!text.empty()) text += ' ';
    text += arg;
  }
  return text;
}

}  // namespace

std::expected<AppleContainerCli, AppleContainerError> AppleContainerCli::discover() {
  if (auto found = base::process::find_executable("container", base::process::path_directories())) {
    return AppleContainerCli(*found);
  }
  // Not finding the tool on PATH counts as not installed.
  return std::unexpected(AppleContainerError::not_installed());
}

asio::awaitable<std::expected<process::Captured, AppleContainerError>> AppleContainerCli::output(Args args) const {
  process::Command command{executable_, std::move(args), {}, std::nullopt};
  auto ran = co_await process::run(std::move(command));
  if (!ran) co_return std::unexpected(AppleContainerError::io(ran.error().message()));
  co_return std::move(*ran);
}

asio::awaitable<std::expected<std::string, AppleContainerError>> AppleContainerCli::run_bytes(Args args) const {
  // args is passed as a copy, so it is still at hand for fail's message.
  auto ran = co_await output(args);
  if (!ran) co_return std::unexpected(std::move(ran).error());
  if (!ran->status.success()) co_return std::unexpected(fail(args, *ran));
  co_return std::move(ran->out);
}

asio::awaitable<std::expected<void, AppleContainerError>> AppleContainerCli::run_unit(Args args) const {
  auto ran = co_await run_bytes(std::move(args));
  if (!ran) co_return std::unexpected(std::move(ran).error());
  co_return std::expected<void, AppleContainerError>{};
}

asio::awaitable<std::expected<std::string, AppleContainerError>> AppleContainerCli::run_text(Args args) const {
  auto ran = co_await run_bytes(std::move(args));
  if (!ran) co_return std::unexpected(std::move(ran).error());
  co_return base::text::utf8_lossy(*ran);
}

asio::awaitable<std::optional<std::string>> AppleContainerCli::version_output() const {
  Args args{"--version"};
  auto ran = co_await output(std::move(args));
  // A failure to start or a nonzero exit gives nothing rather than an error, so a version probe
  // never fails its caller.
  if (!ran || !ran->status.success()) co_return std::nullopt;
  co_return base::text::utf8_lossy(ran->out);
}

AppleContainerError AppleContainerCli::fail(const Args& args, const process::Captured& output) {
  auto stderr_text = base::text::utf8_lossy(output.err);
  // Either marker means the service is unreachable, whatever the exit code.
  if (stderr_text.find("XPC connection error") != std::string::npos ||
      stderr_text.find("Connection invalid") != std::string::npos) {
    return AppleContainerError::service_not_running();
  }
  return AppleContainerError::command_failed(joined(args), output.status.code(), std::move(stderr_text));
}

}  // namespace kestrelyn::apple_container::cli
