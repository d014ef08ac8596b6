/*
 * Assembles the registry the scheduler runs tasks from. Three built-in kinds get handlers bound to
 * the database and the system clock. Any substitutes installed beforehand are then registered over
 * them.
 */
#include "daemon/runtime/scheduler_handlers.hpp"

#include <utility>
#include <vector>

#include "daemon/adapters/daemon_adapters.hpp"
#include "daemon/adapters/image_upgrade_run.hpp"
#include "daemon/runtime/stats_handlers.hpp"

namespace kestrelyn::runtime {

namespace {

std::vector<std::pair<ipc::TaskKind, scheduler::TaskHandler>>& substitutes() {
  // The function-local static is built on first use and never cleared. Every install therefore
  // applies to each registry built afterwards.
  static std::vector<std::pair<ipc::TaskKind, scheduler::TaskHandler>> installed;
  return installed;
}

}  // namespace

void install_scheduler_handler_substitute(ipc::TaskKind kind, scheduler::TaskHandler handler) {
  // Several installs for one kind are all kept, in order, and each is registered in turn.
  substitutes().emplace_back(std::move(kind), std::move(handler));
}

scheduler::HandlerRegistry scheduler_handler_registry(std::shared_ptr<adapters::DaemonAdapters> adapters,
                                                      db::DaemonDbHandle db) {
  scheduler::HandlerRegistry registry;
  registry.register_handler(ipc::TaskKind::StatsAggregation, stats_aggregation_handler(db, base::time::system_clock()));
  registry.register_handler(ipc::TaskKind::StatsRetentionPrune, stats_retention_prune_handler(db, base::time::system_clock()));
  // The notice delivery is built from the adapters' own database handle and data directory, not
  // from the db parameter.
  registry.register_handler(ipc::TaskKind::ImageUpgradeCheck,
                            adapters::image_upgrade_handler(
                                adapters, std::make_shared<adapters::ChannelNoticeDelivery>(adapters->db_handle(),
                                                                                             adapters->app_data_dir())));
  // Last, so a substitute wins over the kind's own handler.
  for (const auto& [kind, handler] : substitutes()) registry.register_handler(kind, handler);
  return registry;
}

}  // namespace kestrelyn::runtime
