#pragma once
// One scheduled upgrade run: every enabled watch is checked (one after the other), its check is
// recorded as soon as it is done, and each host's new upgrades go out as one notice to every
// default channel. A watch whose notice reached a channel is not announced again for the same
// digest until it has been seen up to date.
//
// Cancellation: before anything was written the run ends Cancelled; after a write it ends with
// its counts so far, and what is left waits for the next run.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/db/db_handle.hpp"
#include "core/host_resolver/resolve.hpp"
#include "core/host_resolver/target.hpp"
#include "core/image_upgrade/error.hpp"
#include "core/image_upgrade/registry_client.hpp"
#include "base/time/clock.hpp"

namespace kestrelyn::image_upgrade {

// The run's view of host resolution; the daemon answers it from its shared engine caches.
class UpgradeHostResolver {
 public:
  virtual ~UpgradeHostResolver() = default;
  virtual boost::asio::awaitable<std::expected<host_resolver::HostResolutionTarget, ImageUpgradeError>>
  load_host_target(std::filesystem::path app_data_dir, db::DaemonDbHandle db, std::string host_id,
                   async::CancellationToken token) = 0;
  virtual boost::asio::awaitable<std::expected<host_resolver::ResolvedHostContext, ImageUpgradeError>>
  resolve_host_context(host_resolver::HostResolutionTarget target, async::CancellationToken token) = 0;
};

enum class ChannelOutcomeKind {
  Delivered,
  Skipped,  // the channel could not be reached for now (a desktop that is not running): neither way
  Failed,
};

struct ChannelOutcome {
  ChannelOutcomeKind kind{ChannelOutcomeKind::Delivered};
  std::string reason;
  friend bool operator==(const ChannelOutcome&, const ChannelOutcome&) = default;
};

// Sends a notice to one notification channel by its id. An error is a channel that could not be
// prepared or answered with a failure; it counts as failed for the batch.
class NoticeDelivery {
 public:
  virtual ~NoticeDelivery() = default;
  virtual boost::asio::awaitable<std::expected<ChannelOutcome, ImageUpgradeError>> deliver(
      std::string channel_id, std::string title, std::string body, async::CancellationToken token) = 0;
};

// The id of the built-in desktop channel, used when no default channel is configured.
inline constexpr std::string_view kSystemChannelId = "system-default";

struct ScheduledRunContext {
  std::filesystem::path app_data_dir;
  db::DaemonDbHandle db;
  std::shared_ptr<UpgradeHostResolver> host_resolver;
  std::shared_ptr<const RemoteDigestResolver> digest_resolver;
  std::shared_ptr<const base::time::Clock> clock;
  async::CancellationToken cancel;
};

struct ScheduledRunDelivery {
  std::shared_ptr<NoticeDelivery> channels;
  // Diagnostic warnings of the run (skipped rows, channels that failed).
  std::function<void(std::string)> warn;
};

struct RunCounts {
  std::size_t checked{0};
  std::size_t notified{0};
  friend bool operator==(const RunCounts&, const RunCounts&) = default;
};

boost::asio::awaitable<std::expected<RunCounts, ImageUpgradeError>> run_with_delivery(ScheduledRunContext context,
                                                                                      ScheduledRunDelivery delivery);

}  // namespace kestrelyn::image_upgrade
