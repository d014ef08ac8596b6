#pragma once
// Engine events into fired alerts: for each container event of a host, the enabled event rules
// in scope that are neither silenced nor cooling down are matched on the database thread; those
// that fire are claimed, sent to their channels and recorded.

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/alerts/delivery.hpp"
#include "core/alerts/diagnostics.hpp"
#include "core/alerts/engine_event.hpp"
#include "core/alerts/restart_source.hpp"
#include "core/async/cancellation.hpp"
#include "core/db/db_handle.hpp"
#include "base/time/clock.hpp"

namespace kestrelyn::alerts {

class EventHandler {
 public:
  EventHandler(db::DaemonDbHandle db, std::shared_ptr<const AlertDelivery> delivery,
               std::shared_ptr<RestartBurstSource> restarts, std::shared_ptr<const base::time::Clock> clock,
               DiagnosticSink sink);

  // Nothing for an event that is not a container event with an action. A rule that cannot be
  // read or matched is skipped and reported; the others still fire. Fails with "alert event
  // prepare failed: …" or "alert claim+record failed: …" when the database does.
  boost::asio::awaitable<std::expected<void, std::string>> handle(std::string host_id, EngineEvent event,
                                                                  async::CancellationToken token) const;

 private:
  db::DaemonDbHandle db_;
  std::shared_ptr<const AlertDelivery> delivery_;
  std::shared_ptr<RestartBurstSource> restarts_;
  std::shared_ptr<const base::time::Clock> clock_;
  DiagnosticSink sink_;
};

}  // namespace kestrelyn::alerts
