/*
 * Each TerminalServerMessage variant is written compactly, type first, and read back to an equal
 * value. An error with no details leaves the key out rather than writing null, and exit codes keep
 * their sign.
 */
#include "ipc-types/terminal/terminal_server_message.hpp"

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::ipc {
namespace {

TEST(TerminalServerMessage, WritesEachVariant) {
  const std::vector<std::pair<TerminalServerMessage, std::string>> cases = {
      {{TerminalStdout{"aGk="}}, R"({"type":"stdout","data":"aGk="})"},
      {{TerminalStderr{"b29wcw=="}}, R"({"type":"stderr","data":"b29wcw=="})"},
      {{TerminalExit{0}}, R"({"type":"exit","code":0})"},
      {{TerminalExit{-9}}, R"({"type":"exit","code":-9})"},
      {{TerminalError{"exec_failed", "no shell", std::nullopt}},
       R"({"type":"error","code":"exec_failed","message":"no shell"})"},
      {{TerminalError{"exec_failed", "no shell", Json{{"shell", "/bin/zsh"}}}},
       R"({"type":"error","code":"exec_failed","message":"no shell","details":{"shell":"/bin/zsh"}})"},
  };
  for (const auto& [message, text] : cases) {
    EXPECT_EQ(to_compact(message), text);
    auto back = from_text<TerminalServerMessage>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, message);
  }
}

}  // namespace
}  // namespace kestrelyn::ipc
