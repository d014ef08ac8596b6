/*
 * Drives the command-line runner against a fake container tool. It checks how the runner finds the
 * tool on PATH, how exit status, signals and standard error become error texts, and when version
 * output is empty. Most tests go through small coroutines that turn one run into one string: the
 * output prefixed with ok, or the described error. test::run_awaitable drives each coroutine to
 * completion. The fixture activates its fake in SetUp and builds the runner from the fake's static
 * executable path, so each test sets answers by argument list before running.
 */
#include "core/apple_container/cli.hpp"

#include <signal.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/apple_container/image_output.hpp"
#include "core/apple_container/tool_json.hpp"
#include "tests/support/await.hpp"
#include "tests/support/fake_container.hpp"

namespace kestrelyn::apple_container::cli {
namespace {

namespace asio = boost::asio;
using test::FakeContainerTool;

// PATH set for one look-up, then put back.
std::expected<AppleContainerCli, error::AppleContainerError> discover_with_path(const std::string& path) {
  // The old PATH is copied into a string before setenv, because setenv may invalidate the buffer
  // that getenv pointed to.
  const char* saved = std::getenv("PATH");
  const std::string kept = saved == nullptr ? "" : saved;
  ::setenv("PATH", path.c_str(), 1);
  auto found = AppleContainerCli::discover();
  ::setenv("PATH", kept.c_str(), 1);
  return found;
}

class AppleContainerRunner : public ::testing::Test {
 protected:
  void SetUp() override { fake_.use_in_this_process(); }
  FakeContainerTool fake_;
  // Built when the fixture is constructed, before SetUp runs, from a path that needs no fake
  // instance.
  AppleContainerCli tool_ = AppleContainerCli::at(FakeContainerTool::executable());
};

TEST(AppleContainerDiscover, FindsTheFirstToolOnPathOrSaysItIsNotInstalled) {
  test::TempDir empty{"kac-empty"};
  // Neither the empty directory nor the relative entry yields the tool, so discovery reports it as
  // not installed.
  auto missing = discover_with_path(empty.path().string() + ":relative/bin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(describe(missing.error()), "apple container is not installed");

  // With the fake's directory second, the search goes past the empty one and returns the full
  // executable path.
  auto found = discover_with_path(empty.path().string() + ":" + FakeContainerTool::bin_dir());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->executable(), FakeContainerTool::executable());
}

// Takes the runner by value so the coroutine frame keeps its own copy while suspended; run_bytes
// gives the raw standard output on success.
asio::awaitable<std::string> failure_text(AppleContainerCli tool, Args args) {
  auto ran = co_await tool.run_bytes(std::move(args));
  co_return ran ? std::string("ok: ") + *ran : describe(ran.error());
}

TEST_F(AppleContainerRunner, JudgesTheExitStatusAndClassifiesFailures) {
  struct Case {
    std::string name;
    int exit;
    std::string err;
    std::string expected;
  };
  // Exit 0 succeeds whatever standard error says, while a nonzero exit names the arguments and the
  // code. Either service phrase in standard error turns the failure into the service-not-running
  // error, even with not-found words beside it.
  const Case cases[] = {
      {"quiet", 0, "", "ok: out"},
      {"chatty", 0, "warning: something\n", "ok: out"},
      {"failed", 1, "Error: boom\n", "`container failed run` failed (code Some(1)): Error: boom\n"},
      {"xpc", 1, "XPC connection error: Connection invalid\n",
       "apple container service is not running (run `container system start`)"},
      {"invalid", 1, "Connection invalid", "apple container service is not running (run `container system start`)"},
      {"both", 1, "XPC connection error; container not found",
       "apple container service is not running (run `container system start`)"},
      {"bytes", 3, "bad \xff byte", "`container bytes run` failed (code Some(3)): bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    // Keyed by the case name, so each iteration gets the answer set just above it.
    fake_.answer({c.name, "run"}, "out", c.exit, c.err);
    EXPECT_EQ(test::run_awaitable(failure_text(tool_, {c.name, "run"})), c.expected) << c.name;
  }
}

TEST_F(AppleContainerRunner, AToolEndedBySignalHasNoExitCode) {
  fake_.answer_with_signal({"stop", "web"}, SIGTERM);
  // A signal leaves no exit code, shown as None, and the empty standard error leaves nothing after
  // the colon.
  EXPECT_EQ(test::run_awaitable(failure_text(tool_, {"stop", "web"})), "`container stop web` failed (code None): ");
}

TEST_F(AppleContainerRunner, ArgumentsReachTheToolWholeAndShowUnquotedInFailures) {
  fake_.answer({"volume", "inspect", "my data", "-x"}, "", 1, "oops");
  EXPECT_EQ(test::run_awaitable(failure_text(tool_, {"volume", "inspect", "my data", "-x"})),
            "`container volume inspect my data -x` failed (code Some(1)): oops");
  // The space in my data stays inside one argument, and the fake records exactly one call.
  EXPECT_EQ(fake_.calls(), (std::vector<test::ToolArgs>{{"volume", "inspect", "my data", "-x"}}));
}

asio::awaitable<std::string> images_or_error(AppleContainerCli tool) {
  Args args{"image", "list", "--format", "json"};
  auto ran = co_await tool.run_bytes(std::move(args));
  if (!ran) co_return describe(ran.error());
  auto images = read_tool_json<std::vector<image::AcImage>>(*ran);
  co_return images ? std::to_string(images->size()) : describe(images.error());
}

TEST_F(AppleContainerRunner, EmptyOutputIsNotTheExpectedJson) {
  // Empty output with exit 0 passes the runner and fails only in the JSON reader.
  fake_.answer({"image", "list", "--format", "json"}, "");
  EXPECT_EQ(test::run_awaitable(images_or_error(tool_)),
            "failed to parse container output: EOF while parsing a value at line 1 column 0");
}

TEST_F(AppleContainerRunner, VersionIsNothingWhenTheToolFailsOrIsMissing) {
  fake_.answer({"--version"}, "container CLI version 0.5.0 (build: release)\n");
  EXPECT_EQ(test::run_awaitable(tool_.version_output()), "container CLI version 0.5.0 (build: release)\n");

  // tool_ is not rebuilt; the test expects it to get the answer set on failing, which was
  // activated last. That nonzero exit yields nullopt even though output was written.
  FakeContainerTool failing;
  failing.use_in_this_process();
  failing.answer({"--version"}, "0.5.0", 1);
  EXPECT_EQ(test::run_awaitable(tool_.version_output()), std::nullopt);

  // An executable path that does not exist also yields nullopt rather than an error.
  auto gone = AppleContainerCli::at(failing.dir() / "no-such-tool");
  EXPECT_EQ(test::run_awaitable(gone.version_output()), std::nullopt);
}

asio::awaitable<std::string> io_failure(AppleContainerCli tool) {
  Args args{"list"};
  auto ran = co_await tool.output(std::move(args));
  co_return ran ? std::string("ran") : describe(ran.error());
}

TEST_F(AppleContainerRunner, AToolThatCannotStartIsAnIoError) {
  auto gone = AppleContainerCli::at(fake_.dir() / "no-such-tool");
  // Starting a missing executable fails before any exit status exists, and is reported as an io
  // error carrying the system's message.
  EXPECT_EQ(test::run_awaitable(io_failure(gone)), "io error running container: No such file or directory");
}

}  // namespace
}  // namespace kestrelyn::apple_container::cli
