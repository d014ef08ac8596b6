/*
 * Checks that the force-TTY and force-non-TTY environment overrides take effect by being set at
 * all, whatever their value.
 */
#include "cli/terminal/tty.hpp"

#include <gtest/gtest.h>

#include "tests/support/client_environment.hpp"

TEST(TerminalDetection, OverridesCountByPresenceAlone) {
  kestrelyn::test::ClientEnvironment environment;
  // Even the value "0" forces TTY.
  environment.set("KESTRELYN_FORCE_TTY_TEST", "0");
  environment.set("KESTRELYN_FORCE_NON_TTY_TEST", std::nullopt);
  EXPECT_TRUE(kestrelyn::cli::terminal::stdin_stdout_is_tty());
  // An empty but present non-TTY override wins over the forced TTY.
  environment.set("KESTRELYN_FORCE_NON_TTY_TEST", "");
  EXPECT_FALSE(kestrelyn::cli::terminal::stdin_stdout_is_tty());
}
