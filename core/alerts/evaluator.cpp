/*
 * Builds the alert engine from its parts, giving the event and threshold handlers the same
 * database handle, delivery, clock and sink.
 */
#include "core/alerts/evaluator.hpp"

namespace kestrelyn::alerts {

// parts_ is declared before both handlers, so it is filled first, and the handlers copy from the
// member rather than from the moved-from argument.
AlertEvaluator::AlertEvaluator(AlertEngineParts parts)
    : parts_(std::move(parts)),
      event_handler_(std::make_shared<const EventHandler>(parts_.db, parts_.delivery, parts_.restarts, parts_.clock,
                                                          parts_.sink)),
      threshold_handler_(std::make_shared<const ThresholdHandler>(parts_.db, parts_.delivery, parts_.compose,
                                                                  parts_.clock, parts_.sink, parts_.sample_interval)) {}

}  // namespace kestrelyn::alerts
