#pragma once
// The scheduler's statistics tasks: rolling raw samples up into five-minute buckets, and
// pruning both tables to their retention. Each run is one closure on the database thread.

#include <memory>

#include "core/db/db_handle.hpp"
#include "core/scheduler/handlers.hpp"
#include "base/time/clock.hpp"

namespace kestrelyn::runtime {

scheduler::TaskHandler stats_aggregation_handler(db::DaemonDbHandle db, std::shared_ptr<const base::time::Clock> clock);
scheduler::TaskHandler stats_retention_prune_handler(db::DaemonDbHandle db, std::shared_ptr<const base::time::Clock> clock);

}  // namespace kestrelyn::runtime
