/*
 * Connects the scheduled image-upgrade check to the daemon. Each run locks the adapters and builds
 * a context from them: the data directory, the database handle, a host resolver, a new registry
 * client and the system clock. It then runs the check with notice delivery. The resolver loads
 * saved-host targets on the database worker and resolves them through the adapters. A notice first
 * prepares its channel on the database worker and then goes out through the daemon's system
 * notification sink. Each step's failure is mapped into ImageUpgradeError, and the run's outcome
 * into a scheduler handler result.
 */
#include "daemon/adapters/image_upgrade_run.hpp"

#include <cstdio>

#include "core/host_resolver/target.hpp"
#include "core/notifier/dispatcher.hpp"
#include "core/notifier/secret_store.hpp"
#include "core/notifier/system_sink.hpp"
#include "base/time/clock.hpp"
#include "daemon/adapters/daemon_adapters.hpp"

namespace kestrelyn::adapters {

namespace {

namespace asio = boost::asio;
using image_upgrade::ImageUpgradeError;

// Builds the prefix, message and newline into one string first, so the warning goes to stderr in a
// single fputs call.
void warn(const std::string& message) {
  const std::string line = "kestrelyn-daemon: image_upgrade::runner: " + message + "\n";
  std::fputs(line.c_str(), stderr);
}

// Two failure layers: a failure of the database worker becomes a database error prefixed "db
// worker", and a failing target load becomes Other with the resolver's description.
asio::awaitable<std::expected<host_resolver::HostResolutionTarget, ImageUpgradeError>> load_target(
    std::filesystem::path app_data_dir, db::DaemonDbHandle db, std::string host_id) {
  // The directory and id are moved into the closure because it runs later, on the database thread.
  auto loading = [dir = std::move(app_data_dir), id = std::move(host_id)](SQLite::Database& connection) {
    return host_resolver::load_host_target(dir, connection, id);
  };
  auto call = db.call(std::move(loading));
  auto loaded = co_await std::move(call);
  if (!loaded) co_return std::unexpected(ImageUpgradeError::database("db worker: " + db::describe(loaded.error())));
  if (!*loaded) co_return std::unexpected(ImageUpgradeError::other(host_resolver::describe(loaded->error())));
  co_return std::move(**loaded);
}

// Hands the target to the adapters' resolve_host_context_for_target; any resolve error becomes
// Other with its description.
asio::awaitable<std::expected<host_resolver::ResolvedHostContext, ImageUpgradeError>> resolve_context(
    std::shared_ptr<DaemonAdapters> adapters, host_resolver::HostResolutionTarget target,
    async::CancellationToken token) {
  auto resolving = adapters->resolve_host_context_for_target(std::move(target), std::move(token));
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return std::unexpected(ImageUpgradeError::other(host_resolver::describe(resolved.error())));
  co_return std::move(*resolved);
}

asio::awaitable<std::expected<image_upgrade::ChannelOutcome, ImageUpgradeError>> deliver_notice(
    db::DaemonDbHandle db, std::filesystem::path app_data_dir, std::string channel_id, std::string title,
    std::string body, async::CancellationToken token) {
  using image_upgrade::ChannelOutcome;
  using image_upgrade::ChannelOutcomeKind;
  // Shared by pointer so that the closure run on the database thread can reach the store; the
  // store's file lies in the data directory.
  auto secrets = std::make_shared<notifier::FileSecretStore>(notifier::FileSecretStore::path_in(app_data_dir));
  auto preparing = [secrets, channel_id](SQLite::Database& connection) {
    return notifier::prepare_delivery(connection, *secrets, channel_id);
  };
  auto call = db.call(std::move(preparing));
  auto prepared = co_await std::move(call);
  // A failure of the worker maps to a database error; a channel the notifier cannot prepare maps
  // to a notifier error.
  if (!prepared) co_return std::unexpected(ImageUpgradeError::database("db worker: " + db::describe(prepared.error())));
  if (!*prepared) co_return std::unexpected(ImageUpgradeError::notifier(notifier::describe(prepared->error())));

  // The sink is built anew for each delivery from the data directory, and delivery uses default
  // settings.
  const notifier::DaemonSystemNotificationSink sink(app_data_dir);
  auto sending = notifier::deliver_prepared(std::move(**prepared), std::move(title), std::move(body), sink,
                                            notifier::DeliverySettings{}, std::move(token));
  auto delivered = co_await std::move(sending);
  if (!delivered) co_return std::unexpected(ImageUpgradeError::notifier(notifier::describe(delivered.error())));
  // Delivered gives a default outcome; Unavailable becomes Skipped and Rejected becomes Failed,
  // both keeping the sink's message.
  switch (delivered->kind) {
    case notifier::SystemOutcomeKind::Delivered: co_return ChannelOutcome{};
    case notifier::SystemOutcomeKind::Unavailable: co_return ChannelOutcome{ChannelOutcomeKind::Skipped, delivered->message};
    case notifier::SystemOutcomeKind::Rejected: co_return ChannelOutcome{ChannelOutcomeKind::Failed, delivered->message};
  }
  // A kind outside the three enumerators counts as Failed.
  co_return ChannelOutcome{ChannelOutcomeKind::Failed, delivered->message};
}

scheduler::HandlerRun run_check(std::weak_ptr<DaemonAdapters> weak_adapters,
                                std::shared_ptr<image_upgrade::NoticeDelivery> delivery,
                                async::CancellationToken token) {
  // If the adapters are already gone, the run fails with a stopping message instead of touching
  // released state. Otherwise this strong reference holds the adapters for the whole run.
  auto adapters = weak_adapters.lock();
  if (!adapters) co_return std::unexpected(scheduler::HandlerError::failed("image upgrade check: the daemon is stopping"));
  // The resolver made here holds a strong reference only for this run's context, so it does not
  // create the cycle that the weak capture avoids.
  image_upgrade::ScheduledRunContext context{adapters->app_data_dir(),
                                             adapters->db_handle(),
                                             std::make_shared<DaemonUpgradeHostResolver>(adapters),
                                             std::make_shared<image_upgrade::RegistryClient>(),
                                             base::time::system_clock(),
                                             std::move(token)};
  image_upgrade::ScheduledRunDelivery notices{std::move(delivery), &warn};
  auto run = image_upgrade::run_with_delivery(std::move(context), std::move(notices));
  auto outcome = co_await std::move(run);
  if (outcome) co_return scheduler::HandlerOutcome{};
  // Cancellation reaches the scheduler as cancelled, not as a failure. Every other error is a
  // failure prefixed with the check's name.
  if (outcome.error().kind == image_upgrade::ImageUpgradeErrorKind::Cancelled) {
    co_return std::unexpected(scheduler::HandlerError::cancelled());
  }
  co_return std::unexpected(scheduler::HandlerError::failed("image upgrade check: " + describe(outcome.error())));
}

}  // namespace

asio::awaitable<std::expected<host_resolver::HostResolutionTarget, ImageUpgradeError>>
DaemonUpgradeHostResolver::load_host_target(std::filesystem::path app_data_dir, db::DaemonDbHandle db,
                                            std::string host_id, async::CancellationToken) {
  return load_target(std::move(app_data_dir), std::move(db), std::move(host_id));
}

asio::awaitable<std::expected<host_resolver::ResolvedHostContext, ImageUpgradeError>>
DaemonUpgradeHostResolver::resolve_host_context(host_resolver::HostResolutionTarget target,
                                                async::CancellationToken token) {
  return resolve_context(adapters_, std::move(target), std::move(token));
}

// The channel is prepared again and a new secret store is opened on every call, so no state is
// kept between deliveries.
asio::awaitable<std::expected<image_upgrade::ChannelOutcome, ImageUpgradeError>> ChannelNoticeDelivery::deliver(
    std::string channel_id, std::string title, std::string body, async::CancellationToken token) {
  return deliver_notice(db_, app_data_dir_, std::move(channel_id), std::move(title), std::move(body), std::move(token));
}

scheduler::TaskHandler image_upgrade_handler(std::shared_ptr<DaemonAdapters> adapters,
                                             std::shared_ptr<image_upgrade::NoticeDelivery> delivery) {
  // Weak: the adapters hold the scheduler worker, which holds this handler; a strong reference
  // would keep both alive past shutdown.
  std::weak_ptr<DaemonAdapters> weak = adapters;
  // The task record is ignored: each scheduled run performs the same check.
  return scheduler::make_handler([weak, delivery](ipc::SchedulerTaskRecord, async::CancellationToken token) {
    return run_check(weak, delivery, std::move(token));
  });
}

}  // namespace kestrelyn::adapters
