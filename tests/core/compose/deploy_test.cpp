/*
 * Checks the temporary compose file a deployment writes: its name in the system temp directory,
 * that it is created for its owner only and never over an existing path, and that deploy leaves
 * none behind when it fails. own_stack_files lists the temp entries carrying this process's
 * prefix, so files of other processes running at the same time do not count.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/compose/deploy.hpp"
#include "tests/support/await.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::compose {
namespace {

std::vector<std::filesystem::path> own_stack_files() {
  std::vector<std::filesystem::path> found;
  // The pid in the prefix separates this process's stack files from those of any other test
  // process.
  const auto prefix = "kestrelyn-stack-" + std::to_string(::getpid()) + "-";
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

TEST(StackFile, NamedByProcessAndFreshUuid) {
  auto first = stack_file_path();
  auto second = stack_file_path();
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), std::filesystem::temp_directory_path());
  // The name is the prefix, 32 lowercase hex digits and ".yml", so two calls differ by their
  // random part.
  EXPECT_TRUE(std::regex_match(first.filename().string(),
                               std::regex("kestrelyn-stack-" + std::to_string(::getpid()) + "-[0-9a-f]{32}\\.yml")))
      << first;
}

TEST(StackFile, WrittenForItsOwnerOnlyAndNeverOverAnExistingFile) {
  test::TempDir dir;
  auto path = dir / "stack.yml";
  ASSERT_TRUE(write_stack_file(path, "services: {}\n").has_value());
  EXPECT_EQ(test::read_file(path), "services: {}\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Only the owner's read and write bits may be set: mode 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A second write to a path that exists fails as Io and leaves the first contents untouched.
  auto again = write_stack_file(path, "other");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, error::CoreErrorKind::Io);
  EXPECT_EQ(test::read_file(path), "services: {}\n");

  // A link planted at the path is not followed.
  auto target = dir / "elsewhere";
  // The link's target does not exist, so a write that followed the link would create it; the check
  // at 348 proves it was not created.
  std::filesystem::create_symlink(target, dir / "link.yml");
  EXPECT_FALSE(write_stack_file(dir / "link.yml", "x").has_value());
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(StackFile, RemovedAfterADeploymentWhoseToolCannotRun) {
  ipc::DeployComposeStackParams params{"services: {}\n", "shop", {}};
  auto deployed = test::run_awaitable(deploy({state::DockerClient::Local{"LOCALHOST", std::nullopt}},
                                             {"1.41", runtime::RuntimeKind::Docker}, params,
                                             std::filesystem::path("/nonexistent/docker")));
  ASSERT_FALSE(deployed.has_value());
  EXPECT_EQ(deployed.error().kind, error::CoreErrorKind::Io);
  // The tool cannot start, so deploy fails as Io, yet the stack file it wrote is gone.
  EXPECT_TRUE(own_stack_files().empty());

  // A project name that looks like an option is refused as InvalidParam, with no stack file left
  // either.
  params.project_name = "-p";
  auto refused = test::run_awaitable(deploy({state::DockerClient::Local{"LOCALHOST", std::nullopt}},
                                            {"1.41", runtime::RuntimeKind::Docker}, params,
                                            std::filesystem::path("/nonexistent/docker")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, error::CoreErrorKind::InvalidParam);
  EXPECT_TRUE(own_stack_files().empty());

  // No tool path is given; the runtime gate refuses the Apple kind with the same message
  // compose_cli_allowed gives.
  auto apple = test::run_awaitable(deploy({state::DockerClient::AppleContainer{"mac"}},
                                          {std::nullopt, runtime::RuntimeKind::AppleContainer}, params));
  ASSERT_FALSE(apple.has_value());
  EXPECT_EQ(describe(apple.error()), "Compose CLI is not supported for the Apple container engine");
}

}  // namespace
}  // namespace kestrelyn::compose
