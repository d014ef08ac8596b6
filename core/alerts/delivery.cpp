/*
 * Gives the alert engine an AlertDelivery that refuses every channel with one fixed text, so fired
 * alerts are still recorded but reach no channel.
 */
#include "core/alerts/delivery.hpp"

namespace kestrelyn::alerts {

namespace {

class UnavailableDelivery final : public AlertDelivery {
 public:
  std::expected<std::shared_ptr<const PreparedDelivery>, std::string> prepare(SQLite::Database&,
                                                                              const std::string&) const override {
    // The database and the channel id are ignored, and each call fails the same way.
    return std::unexpected("notification delivery is not available in this build yet");
  }
};

}  // namespace

std::shared_ptr<const AlertDelivery> unavailable_delivery() { return std::make_shared<UnavailableDelivery>(); }

}  // namespace kestrelyn::alerts
