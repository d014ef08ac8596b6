/*
 * Tests CoreError's two renderings and the details it carries. describe() gives plain text, with a
 * prefix for invalid_param and not_found, while debug_describe() gives the kind name with the text
 * quoted and its quotes escaped. to_core_error keeps the operating system's message and code, and
 * error_source returns the second text given to docker(), or nothing when there is none.
 */
#include "core/error/core_error.hpp"

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

using kestrelyn::error::CoreError;

TEST(CoreError, DisplaysEachKindWithItsOwnPrefix) {
  struct Case {
    CoreError error;
    const char* display;
    const char* debug;
  } cases[] = {
      {CoreError::invalid_param("name"), "invalid param: name", "InvalidParam(\"name\")"},
      {CoreError::not_found("x"), "not found: x", "NotFound(\"x\")"},
      {CoreError::host_resolve("no such host"), "no such host", "HostResolve(\"no such host\")"},
      {CoreError::other("exec_create_failed: boom"), "exec_create_failed: boom",
       "Other(\"exec_create_failed: boom\")"},
      {CoreError::docker("engine said \"no\""), "engine said \"no\"",
       "Docker(\"engine said \\\"no\\\"\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(c.error), c.display);
    EXPECT_EQ(debug_describe(c.error), c.debug);
  }
}

TEST(CoreError, IoKeepsTheOperatingSystemsTextAndSource) {
  std::ifstream missing("/definitely/not/here");
  // ENOENT in the generic category must come out as the system's own message, with the code kept
  // in io_code.
  auto error = kestrelyn::error::to_core_error(std::error_code(ENOENT, std::generic_category()));
  EXPECT_EQ(describe(error), "No such file or directory");
  EXPECT_EQ(error.io_code.value(), ENOENT);
  EXPECT_FALSE(error_source(error).has_value());
  auto docker = CoreError::docker("request failed", "connection refused");
  EXPECT_EQ(error_source(docker), "connection refused");
  EXPECT_FALSE(error_source(CoreError::other("x")).has_value());
}
