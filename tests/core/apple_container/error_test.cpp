/*
 * Checks the display text of each container error and how to_core_error maps it. The core error
 * always keeps the same text, and its kind is NotFound only for a failed command whose standard
 * error holds a not-found phrase. is_not_found is also tested on its own for letter case and
 * spacing.
 */
#include "core/apple_container/error.hpp"

#include <gtest/gtest.h>

namespace kestrelyn::apple_container::error {
namespace {

using kestrelyn::error::CoreErrorKind;

TEST(AppleContainerError, DisplayTextsAndTheirCoreKinds) {
  struct Case {
    AppleContainerError error;
    std::string text;
    CoreErrorKind kind;
  };
  // The exit code shows as Some(n) or None, and standard error is appended as it came, trailing
  // newline included.
  const Case cases[] = {
      {AppleContainerError::not_installed(), "apple container is not installed", CoreErrorKind::Other},
      {AppleContainerError::service_not_running(),
       "apple container service is not running (run `container system start`)", CoreErrorKind::Other},
      {AppleContainerError::command_failed("start web", 1, "Error: boom\n"),
       "`container start web` failed (code Some(1)): Error: boom\n", CoreErrorKind::Other},
      {AppleContainerError::command_failed("stop web", std::nullopt, ""), "`container stop web` failed (code None): ",
       CoreErrorKind::Other},
      {AppleContainerError::command_failed("start web", 1, "container Not Found: web"),
       "`container start web` failed (code Some(1)): container Not Found: web", CoreErrorKind::NotFound},
      {AppleContainerError::command_failed("delete x", 2, "No Such volume"), "`container delete x` failed (code Some(2)): No Such volume",
       CoreErrorKind::NotFound},
      {AppleContainerError::parse("EOF while parsing a value at line 1 column 0"),
       "failed to parse container output: EOF while parsing a value at line 1 column 0", CoreErrorKind::Other},
      {AppleContainerError::io("Permission denied"), "io error running container: Permission denied",
       CoreErrorKind::Other},
      // Only a failed command's standard error is looked at for the not-found words.
      {AppleContainerError::parse("no such field"), "failed to parse container output: no such field",
       CoreErrorKind::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(c.error), c.text);
    const auto core = to_core_error(c.error);
    EXPECT_EQ(core.kind, c.kind) << c.text;
    EXPECT_EQ(core.text, c.text);
  }
}

TEST(AppleContainerError, NotFoundWordsInAnyCase) {
  // Matching ignores letter case but needs the words separated by a space, so notfound and no-such
  // do not match, and empty text never does.
  EXPECT_TRUE(is_not_found("image NOT FOUND"));
  EXPECT_TRUE(is_not_found("no such container"));
  EXPECT_TRUE(is_not_found("NO SUCH thing"));
  EXPECT_FALSE(is_not_found("notfound"));
  EXPECT_FALSE(is_not_found("no-such"));
  EXPECT_FALSE(is_not_found(""));
}

}  // namespace
}  // namespace kestrelyn::apple_container::error
