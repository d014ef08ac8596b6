#pragma once
// The scheduled image upgrade run as the daemon runs it: hosts resolved through the daemon's
// shared engine caches, a new registry client per run, and notices handed to the notification
// channels.

#include <memory>

#include "core/db/db_handle.hpp"
#include "core/image_upgrade/runner.hpp"
#include "core/scheduler/handlers.hpp"

namespace kestrelyn::adapters {

class DaemonAdapters;

class DaemonUpgradeHostResolver final : public image_upgrade::UpgradeHostResolver {
 public:
  explicit DaemonUpgradeHostResolver(std::shared_ptr<DaemonAdapters> adapters) : adapters_(std::move(adapters)) {}

  boost::asio::awaitable<std::expected<host_resolver::HostResolutionTarget, image_upgrade::ImageUpgradeError>>
  load_host_target(std::filesystem::path app_data_dir, db::DaemonDbHandle db, std::string host_id,
                   async::CancellationToken token) override;
  boost::asio::awaitable<std::expected<host_resolver::ResolvedHostContext, image_upgrade::ImageUpgradeError>>
  resolve_host_context(host_resolver::HostResolutionTarget target, async::CancellationToken token) override;

 private:
  std::shared_ptr<DaemonAdapters> adapters_;
};

// Notices go through the notification channels: the desktop channel through the desktop
// application, a stored channel by its service's requests. A desktop application that is not
// running is a skipped channel, not a failed one.
class ChannelNoticeDelivery final : public image_upgrade::NoticeDelivery {
 public:
  ChannelNoticeDelivery(db::DaemonDbHandle db, std::filesystem::path app_data_dir)
      : db_(std::move(db)), app_data_dir_(std::move(app_data_dir)) {}

  boost::asio::awaitable<std::expected<image_upgrade::ChannelOutcome, image_upgrade::ImageUpgradeError>> deliver(
      std::string channel_id, std::string title, std::string body, async::CancellationToken token) override;

 private:
  db::DaemonDbHandle db_;
  std::filesystem::path app_data_dir_;
};

// The scheduler handler of the image upgrade task. A cancelled run that wrote nothing is the
// scheduler's "handler cancelled"; a failed one is "image upgrade check: {error}".
scheduler::TaskHandler image_upgrade_handler(std::shared_ptr<DaemonAdapters> adapters,
                                             std::shared_ptr<image_upgrade::NoticeDelivery> delivery);

}  // namespace kestrelyn::adapters
