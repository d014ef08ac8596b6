#pragma once
// A scripted task handler for the daemon's end-to-end tests, put in for auto_prune (a kind that
// has no handler of its own) by the test build of the daemon. It goes through the real worker
// and store. Each run appends "start <task id>" to the marker file, then acts on the task's
// configJson: "hold" waits until its token is cancelled, "fail:<text>" fails with <text>,
// "throw" throws, anything else succeeds; a run that returns appends "end <task id> <outcome>".

#include <string>

#include "core/scheduler/handlers.hpp"

namespace kestrelyn::test_daemon {

scheduler::TaskHandler scripted_scheduler_handler(std::string marker);

}  // namespace kestrelyn::test_daemon
