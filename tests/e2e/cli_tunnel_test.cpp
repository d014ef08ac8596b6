// The `tunnel` commands of the real client, as a user types them.

#include <gtest/gtest.h>

#include "tests/e2e/cli_commands_session.hpp"

namespace kestrelyn::test {
namespace {

using ipc::Json;

Json tunnel_error_out(const ProcessResult& result) {
  auto parsed = Json::parse(result.err, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << result.describe();
  return parsed;
}

TEST(CliTunnel, CreateWithoutYesIsRefusedBeforeADaemonStarts) {
  CliSession session;
  for (const auto& command : {std::vector<std::string>{"tunnel", "create", "web", "--host-port", "8080"},
                              std::vector<std::string>{"tunnel", "create", "web", "--all", "--install"}}) {
    auto refused = session.run(command);
    EXPECT_EQ(refused.exit_code, 1) << refused.describe();
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(tunnel_error_out(refused), (Json{{"code", "other_error"}, {"message", "tunnel create requires --yes"}}));
  }
  EXPECT_FALSE(std::filesystem::exists(session.data() / "daemon-ipc.json"));

  for (const auto& usage : {std::vector<std::string>{"tunnel"}, {"tunnel", "create", "web", "--host-ip", "127.0.0.1"},
                            {"tunnel", "create", "web", "--all", "--host-port", "80"},
                            {"tunnel", "close", "web"}, {"tunnel", "close", "web", "--host-port", "65536"}}) {
    auto refused = session.run(usage);
    EXPECT_EQ(refused.exit_code, 2) << refused.describe();
  }
  EXPECT_FALSE(std::filesystem::exists(session.data() / "daemon-ipc.json"));
}

}  // namespace
}  // namespace kestrelyn::test
