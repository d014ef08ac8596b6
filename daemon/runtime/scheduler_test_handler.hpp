#pragma once
// A scripted task handler for the daemon's end-to-end tests, registered for auto_prune (a kind
// that has no handler of its own) only when KESTRELYN_TEST_SCHEDULER_HANDLER names a marker
// file. It goes through the real worker and store. Each run appends "start <task id>" to the
// marker, then acts on the task's configJson: "hold" waits until its token is cancelled,
// "fail:<text>" fails with <text>, "throw" throws, anything else succeeds; a run that returns
// appends "end <task id> <outcome>".

#include <optional>
#include <string>

#include "core/scheduler/handlers.hpp"

namespace kestrelyn::runtime {

// The marker file when the scripted handler is switched on.
std::optional<std::string> test_scheduler_marker();

scheduler::TaskHandler scripted_scheduler_handler(std::string marker);

}  // namespace kestrelyn::runtime
