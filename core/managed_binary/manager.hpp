#pragma once
// The installer of one managed tool: finds the release, picks this platform's asset, verifies
// its SHA-256 digest, takes the executable out, proves that it runs and records its version.
//
// A new executable is prepared beside the installed one and renamed over it only once it is
// verified and answers its version probe, so a failed or cancelled install never leaves
// anything that counts as installed, and an update keeps the working tool until the new one is
// in place. Installs of one tool wait for each other.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/managed_binary/descriptor.hpp"
#include "core/managed_binary/error.hpp"
#include "core/managed_binary/http_client.hpp"
#include "core/managed_binary/progress.hpp"
#include "core/streaming/item_channel.hpp"
#include "core/streaming/runner.hpp"
#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::managed_binary {

// `version.json` of an install directory.
struct VersionInfo {
  std::string version;
  std::string installed_at;  // RFC 3339, UTC
};

struct InstallStatus {
  bool installed = false;  // something exists at the executable's path
  std::optional<std::string> version;
  std::filesystem::path path;
};

inline constexpr std::size_t kInstallChannelCapacity = 64;
// A tool that does not answer its version probe in this time is not taken.
inline constexpr std::chrono::seconds kProbeTimeout{30};

using ProgressSender = streaming::ChannelSender<progress::BinaryInstallProgress>;
using ProgressSource = std::unique_ptr<streaming::StreamSource<progress::BinaryInstallProgress>>;

class BinaryManager {
 public:
  BinaryManager(std::filesystem::path install_dir, BinaryDescriptor descriptor, ReleaseHttpClient client)
      : install_dir_(std::move(install_dir)), descriptor_(std::move(descriptor)), client_(std::move(client)) {}

  const std::filesystem::path& install_dir() const { return install_dir_; }
  const BinaryDescriptor& descriptor() const { return descriptor_; }
  const ReleaseHttpClient& client() const { return client_; }

  std::filesystem::path binary_path() const;
  std::filesystem::path version_json_path() const;

  // Starts the install task and returns the source of its progress at once. `version` with or
  // without leading "v"s; none installs the latest release. A failure arrives as the last item,
  // Failed. Cancelling `token` (or dropping the source) stops the run at its next step.
  ProgressSource start_install(boost::asio::any_io_executor executor, std::optional<std::string> version,
                               async::CancellationToken token) const;

  // Never fails: no executable is "not installed", an unreadable version.json is no version.
  boost::asio::awaitable<InstallStatus> status_local_only() const;
  boost::asio::awaitable<std::optional<std::string>> read_version_json() const;
  // Deletes the install directory with everything in it; a missing one is success.
  boost::asio::awaitable<std::expected<void, BinaryError>> remove() const;

 private:
  std::filesystem::path install_dir_;
  BinaryDescriptor descriptor_;
  ReleaseHttpClient client_;
};

// The whole run; what it reports goes to `sender`. Exposed for tests that drive it directly.
boost::asio::awaitable<std::expected<void, BinaryError>> run_install(BinaryManager manager,
                                                                     std::optional<std::string> version,
                                                                     ProgressSender sender,
                                                                     async::CancellationToken token);

// Runs the executable with `args`; its standard output lines then its standard error lines,
// joined by "\n". A non-zero exit is NotExecutable naming `reported_path`.
boost::asio::awaitable<std::expected<std::string, BinaryError>> run_version_probe(
    std::filesystem::path executable, std::vector<std::string> args, std::filesystem::path reported_path,
    std::chrono::steady_clock::duration timeout);

// The failed item for an error, with its code and display text.
progress::Failed failed_item(const BinaryError& error);

}  // namespace kestrelyn::managed_binary

namespace kestrelyn::ipc {

template <>
struct RecordDecl<managed_binary::VersionInfo> {
  static constexpr std::string_view name = "VersionInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = managed_binary::VersionInfo;
    return std::make_tuple(required("version", &T::version), required("installed_at", &T::installed_at));
  }
};

}  // namespace kestrelyn::ipc
