#include "daemon/runtime/alert_delivery.hpp"

namespace kestrelyn::runtime {

// This build has no notification channels yet: fired alerts are recorded with none delivered.
std::shared_ptr<const alerts::AlertDelivery> alert_delivery(std::shared_ptr<adapters::DaemonAdapters>) {
  return alerts::unavailable_delivery();
}

}  // namespace kestrelyn::runtime
