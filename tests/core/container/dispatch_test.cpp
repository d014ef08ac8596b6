#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/apple_container/cli.hpp"
#include "core/backend_host/requests/container.hpp"
#include "core/container/dispatch.hpp"
#include "core/host_resolver/resolve.hpp"
#include "tests/support/await.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::container {
namespace {

using backend_host::ContainerDispatch;
using backend_host::DispatchErrorKind;

// An Apple host whose `container` tool only leaves a mark when something runs it: none of the
// answers below may run it.
class AppleHost : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = test::write_file(bin_ / "container", "#!/bin/sh\ntouch \"$0.ran\"\n",
                             std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    saved_path_ = path == nullptr ? "" : path;
    ::setenv("PATH", bin_.path().c_str(), 1);
    auto cli = apple_container::cli::AppleContainerCli::discover();
    ::setenv("PATH", saved_path_.c_str(), 1);
    ASSERT_TRUE(cli.has_value());
    host_ = std::make_shared<host_resolver::ResolvedHostContext>();
    host_->host_id = "apple";
    host_->client = state::DockerClient{state::DockerClient::AppleContainer{"apple"}};
    host_->engine = engine::EngineHandle{*cli};
  }

  backend_host::DispatchResult dispatch(ContainerDispatch request) {
    return test::run_awaitable(dispatch_container(host_, std::move(request), {}));
  }

  bool tool_ran() const { return std::filesystem::exists(bin_ / "container.ran"); }

  test::TempDir bin_{"kt-apple"};
  std::filesystem::path tool_;
  std::string saved_path_;
  backend_host::HostContext host_;
};

TEST_F(AppleHost, RefusesWhatTheToolCannotDo) {
  struct Case {
    const char* name;
    ContainerDispatch request;
    std::string text;
  };
  const Case cases[] = {
      {"rename", {ContainerDispatch::Rename{{"web", "db"}}}, "apple container does not support container::rename"},
      {"pause", {ContainerDispatch::Pause{{"web"}}}, "apple container does not support container::pause"},
      {"unpause", {ContainerDispatch::Unpause{{"web"}}}, "apple container does not support container::unpause"},
      {"commit", {ContainerDispatch::Commit{{"web", {}}}}, "apple container does not support container::commit"},
      {"fetch_logs", {ContainerDispatch::FetchLogs{{"web"}}}, "this operation requires a Docker engine"},
      {"backup_targets", {ContainerDispatch::InspectBackupTargets{{"web"}}}, "this operation requires a Docker engine"},
      {"preview_backup", {ContainerDispatch::PreviewBackup{{"/b.tar.gz"}}}, "this operation requires a Docker engine"},
  };
  for (const auto& c : cases) {
    auto answered = dispatch(c.request);
    ASSERT_FALSE(answered.has_value()) << c.name;
    EXPECT_EQ(answered.error().kind, DispatchErrorKind::Internal) << c.name;
    EXPECT_EQ(answered.error().text, c.text) << c.name;
  }
  EXPECT_FALSE(tool_ran());
}

// The refusal's text, or "opened".
boost::asio::awaitable<std::string> refusal_of_streams(backend_host::HostContext host, bool stats) {
  ipc::FollowLogsParams logs_params;
  logs_params.container_id = "web";
  ipc::StatsStreamParams stats_params{"web"};
  if (stats) {
    auto opened = co_await open_follow_stats(host, stats_params, {});
    co_return opened ? std::string("opened") : opened.error().text;
  }
  auto opened = co_await open_follow_logs(host, logs_params, {});
  co_return opened ? std::string("opened") : opened.error().text;
}

TEST_F(AppleHost, StreamsNeedAnEngineApi) {
  EXPECT_EQ(test::run_awaitable(refusal_of_streams(host_, false)), "this operation requires a Docker engine");
  EXPECT_EQ(test::run_awaitable(refusal_of_streams(host_, true)), "this operation requires a Docker engine");
  EXPECT_FALSE(tool_ran());
}

}  // namespace
}  // namespace kestrelyn::container
