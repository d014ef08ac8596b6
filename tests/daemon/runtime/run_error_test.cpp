/*
 * Checks how failure_report renders an error and its causes. The message follows "Error: ", and
 * any causes follow a blank line and "Caused by:", each indented four spaces.
 */
#include "daemon/runtime/run_error.hpp"

#include <gtest/gtest.h>

namespace runtime = kestrelyn::runtime;

TEST(FailureReport, ListsCausesOneUnnumberedOrAllNumbered) {
  EXPECT_EQ(runtime::failure_report({"kestrelyn daemon already running", {}}),
            "Error: kestrelyn daemon already running\n");
  EXPECT_EQ(runtime::failure_report(runtime::caused_by(
                "invalid KESTRELYN_DAEMON_IDLE_TIMEOUT_MS value: x", "invalid digit found in string")),
            "Error: invalid KESTRELYN_DAEMON_IDLE_TIMEOUT_MS value: x\n\nCaused by:\n"
            "    invalid digit found in string\n");
  // Nested caused_by calls flatten into one list numbered from 0, outermost first, while a single
  // cause, as above, gets no number.
  auto nested = runtime::caused_by("recover daemon tunnels",
                                   runtime::caused_by("read tunnels.daemon.json", "Permission denied"));
  EXPECT_EQ(runtime::failure_report(nested),
            "Error: recover daemon tunnels\n\nCaused by:\n"
            "    0: read tunnels.daemon.json\n"
            "    1: Permission denied\n");
}
