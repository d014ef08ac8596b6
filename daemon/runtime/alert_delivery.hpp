#pragma once
// How the daemon's alert engine reaches notification channels.

#include <memory>

#include "core/alerts/delivery.hpp"

namespace kestrelyn::adapters {
class DaemonAdapters;
}

namespace kestrelyn::runtime {

std::shared_ptr<const alerts::AlertDelivery> alert_delivery(std::shared_ptr<adapters::DaemonAdapters> adapters);

}  // namespace kestrelyn::runtime
