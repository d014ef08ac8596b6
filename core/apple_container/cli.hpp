#pragma once
// Apple's `container` tool, an engine of its own on macOS hosts. Every Apple operation reaches
// the tool through this runner: a fresh child process per call, its argument vector built by the
// caller (never a shell line), both outputs captured whole, the exit status judged here.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/apple_container/error.hpp"
#include "core/process/child_process.hpp"

namespace kestrelyn::apple_container::cli {

using Args = std::vector<std::string>;

class AppleContainerCli {
 public:
  // The tool found through PATH (absolute entries only), first match in PATH order.
  static std::expected<AppleContainerCli, error::AppleContainerError> discover();
  // The tool at a known path, for callers that found it themselves.
  static AppleContainerCli at(std::filesystem::path executable) { return AppleContainerCli(std::move(executable)); }

  const std::filesystem::path& executable() const { return executable_; }

  // The exit status and both outputs, whatever the status; Io when the tool cannot be started
  // or awaited. A caller that stops waiting leaves the child to run to its end.
  boost::asio::awaitable<std::expected<process::Captured, error::AppleContainerError>> output(Args args) const;
  // Standard output of a run that exited with code 0; any other end is `fail`'s error.
  boost::asio::awaitable<std::expected<std::string, error::AppleContainerError>> run_bytes(Args args) const;
  boost::asio::awaitable<std::expected<void, error::AppleContainerError>> run_unit(Args args) const;
  // Standard output decoded as UTF-8, invalid sequences replaced by U+FFFD.
  boost::asio::awaitable<std::expected<std::string, error::AppleContainerError>> run_text(Args args) const;
  // What `container --version` printed, or nothing when it could not run or failed.
  boost::asio::awaitable<std::optional<std::string>> version_output() const;

  // The error of a run that did not exit with code 0: the service check first (its markers
  // win over a not-found text), then the command failure with its exit code and standard error.
  static error::AppleContainerError fail(const Args& args, const process::Captured& output);

 private:
  explicit AppleContainerCli(std::filesystem::path executable) : executable_(std::move(executable)) {}
  std::filesystem::path executable_;
};

}  // namespace kestrelyn::apple_container::cli
