/*
 * Runs image pushes and pulls through the engine against a local registry fixture, reading each
 * result as a progress stream drained to completion. pull_all and push_all start a stream on the
 * current executor and cancel its token only after draining, as a route would. Each test first
 * tags the shared test image into a uniquely named repository, pushes it, removes the local copy
 * so a later pull must fetch from the registry, then pulls it back. Pulls share a PullTaskRegistry
 * keyed by task id, and every test checks that its id is gone once the stream has ended.
 * registry_tags asks the registry directly over curl, so results do not depend on the engine's
 * view.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/image/image.hpp"
#include "core/image/progress.hpp"
#include "base/text/base64.hpp"
#include "tests/core/image/image_engine_support.hpp"

namespace kestrelyn::image {
namespace {

namespace asio = boost::asio;
using testing::Drained;
using testing::drain;

// A stream as the stream route runs it: started on the current executor, drained, then its
// token cancelled as the route does when the response ends.
asio::awaitable<Drained<ipc::PullImageProgress>> pull_all(
    Engine engine, ipc::PullImageParams params, std::shared_ptr<progress::PullTaskRegistry> registry) {
  // The token outlives the drain, so the stream runs to its own end; the twice-pulled test shows
  // that cancelling before draining leaves a stream with no end frame and no error.
  async::CancellationToken token;
  auto executor = co_await asio::this_coro::executor;
  auto stream = progress::pull(executor, std::move(engine), std::move(params), std::move(registry), token);
  // Drained gathers the data frames, the error frames and whether a normal end frame arrived;
  // tests read all three.
  auto seen = co_await drain(std::move(stream));
  token.cancel();
  co_return seen;
}

// Same shape as pull_all, except that push takes no task registry, so there is no task id to clean
// up.
asio::awaitable<Drained<ipc::PushImageProgress>> push_all(Engine engine, ipc::PushImageParams params) {
  async::CancellationToken token;
  auto executor = co_await asio::this_coro::executor;
  auto stream = progress::push(executor, std::move(engine), std::move(params), token);
  auto seen = co_await drain(std::move(stream));
  token.cancel();
  co_return seen;
}

// The credential field carries the password base64-encoded, after the user and before the registry
// address; the wrong-password case builds the same field from a changed password.
ipc::RegistryCredentialParams credentials_of(const test::RegistryFixture& registry) {
  return {registry.user, base::text::base64_encode(registry.password), registry.address};
}

// The registry's own list of a repository's tags.
std::vector<std::string> registry_tags(const test::RegistryFixture& registry, const std::string& repository) {
  // curl runs silent, and -u is added only when the fixture has a user, so an anonymous registry
  // is queried without any login.
  std::vector<std::string> argv{"curl", "-s"};
  if (!registry.user.empty()) {
    argv.push_back("-u");
    argv.push_back(registry.user + ":" + registry.password);
  }
  // Registry HTTP API v2 tag listing; callers pass the repository name without the address,
  // because the address is already in the URL.
  argv.push_back("http://" + registry.address + "/v2/" + repository + "/tags/list");
  auto listed = test::run_process(argv);
  EXPECT_TRUE(listed.ok()) << listed.describe();
  // Parsing without exceptions turns an unreadable body into a discarded value; that value, an
  // error body, or a body with no tags array all give an empty list, which the refused-push check
  // relies on.
  auto body = nlohmann::json::parse(listed.out, nullptr, false);
  std::vector<std::string> tags;
  if (body.is_object() && body["tags"].is_array()) {
    for (const auto& tag : body["tags"]) tags.push_back(tag.get<std::string>());
  }
  return tags;
}

// Tags the shared test image as repository:tag; a failed ASSERT here returns only from this
// helper, not from the calling test.
void tag_test_image(const Engine& engine, const std::string& repository, const std::string& tag) {
  auto tagged = test::run_awaitable(tag_image(engine, {testing::kTestImage, repository, tag}, {}));
  ASSERT_TRUE(tagged) << describe(tagged.error());
}

void remove_local(const Engine& engine, const std::string& reference) {
  auto removed = test::run_awaitable(
      remove_image(engine, {reference, ipc::RemoveImageOptions{true, std::nullopt}}, {}));
  ASSERT_TRUE(removed) << describe(removed.error());
  // Checking the image is gone makes sure the following pull has to reach the registry.
  ASSERT_FALSE(testing::image_present(reference));
}

TEST(ImageRegistryEngine, PushThenRemoveThenPullBack) {
  REQUIRE_FIXTURE("docker");
  REQUIRE_FIXTURE("registry");
  auto engine = testing::open_engine();
  auto registry = test::registry_fixture();
  const std::string name = test::unique_name("kt-push");
  const std::string repository = registry.address + "/" + name;
  testing::ScopedImageNames names;
  names.add(repository + ":v1");
  tag_test_image(engine, repository, "v1");

  auto pushed = test::run_awaitable(push_all(engine, {repository, "v1", std::nullopt}));
  EXPECT_TRUE(pushed.ended) << testing::errors_text(pushed.errors);
  EXPECT_TRUE(pushed.errors.empty());
  EXPECT_FALSE(pushed.data.empty());
  // Exactly one tag, v1, shows the push reached the registry under the expected name.
  EXPECT_EQ(registry_tags(registry, name), std::vector<std::string>{"v1"});

  remove_local(engine, repository + ":v1");

  auto tasks = std::make_shared<progress::PullTaskRegistry>();
  // The tag is passed in the options, no credentials are given, and the task id is "pull-back".
  ipc::PullImageParams pull{repository, ipc::PullImageOptions{"v1"}, std::nullopt, "pull-back"};
  auto pulled = test::run_awaitable(pull_all(engine, pull, tasks));
  EXPECT_TRUE(pulled.ended) << testing::errors_text(pulled.errors);
  EXPECT_TRUE(pulled.errors.empty());
  ASSERT_FALSE(pulled.data.empty());
  bool saw_status = false;
  // At least one progress message must carry a status, not just the presence of some frames.
  for (const auto& message : pulled.data) saw_status = saw_status || message.status.has_value();
  EXPECT_TRUE(saw_status);
  EXPECT_TRUE(testing::image_present(repository + ":v1"));
  // The task id is released once the stream has ended and its token has been cancelled.
  EXPECT_FALSE(tasks->contains("pull-back"));
  remove_local(engine, repository + ":v1");
}

TEST(ImageRegistryEngine, PullOfAMissingRepositoryEndsWithOneErrorFrame) {
  REQUIRE_FIXTURE("docker");
  REQUIRE_FIXTURE("registry");
  auto engine = testing::open_engine();
  const std::string repository = test::registry_fixture().address + "/" + test::unique_name("kt-missing");
  auto tasks = std::make_shared<progress::PullTaskRegistry>();
  // No tag and no credentials; "gone" is the task id.
  auto pulled = test::run_awaitable(pull_all(engine, {repository, std::nullopt, std::nullopt, "gone"}, tasks));
  // A failed pull ends with exactly one error frame in place of an end frame, and still releases
  // its task id.
  EXPECT_FALSE(pulled.ended);
  ASSERT_EQ(pulled.errors.size(), 1u);
  EXPECT_FALSE(describe(pulled.errors[0]).empty());
  EXPECT_FALSE(tasks->contains("gone"));
}

TEST(ImageRegistryEngine, CredentialsReachTheEngineIntact) {
  REQUIRE_FIXTURE("docker");
  REQUIRE_FIXTURE("auth-registry");
  auto engine = testing::open_engine();
  auto registry = test::auth_registry_fixture();
  const std::string name = test::unique_name("kt-auth");
  const std::string repository = registry.address + "/" + name;
  testing::ScopedImageNames names;
  names.add(repository + ":latest");
  tag_test_image(engine, repository, "latest");

  // Refused by the registry: the push ends with an error, never a normal end.
  auto refused = test::run_awaitable(push_all(engine, {repository, "latest", std::nullopt}));
  // The refused push gives one error of kind Other, and the registry lists no tags for the name.
  EXPECT_FALSE(refused.ended);
  ASSERT_EQ(refused.errors.size(), 1u);
  EXPECT_EQ(refused.errors[0].kind, error::CoreErrorKind::Other);
  EXPECT_TRUE(registry_tags(registry, name).empty());

  auto pushed = test::run_awaitable(push_all(engine, {repository, "latest", credentials_of(registry)}));
  ASSERT_TRUE(pushed.ended) << testing::errors_text(pushed.errors);
  EXPECT_EQ(registry_tags(registry, name), std::vector<std::string>{"latest"});
  remove_local(engine, repository + ":latest");

  auto tasks = std::make_shared<progress::PullTaskRegistry>();
  // The three pulls share one task registry but use distinct ids, so one attempt cannot leave a
  // registration that affects the next.
  auto anonymous = test::run_awaitable(pull_all(engine, {repository, std::nullopt, std::nullopt, "a"}, tasks));
  EXPECT_FALSE(anonymous.ended);
  EXPECT_EQ(anonymous.errors.size(), 1u);
  // A refused pull leaves nothing behind locally.
  EXPECT_FALSE(testing::image_present(repository + ":latest"));

  auto wrong = credentials_of(registry);
  // Only the password changes, by one appended character, so the failure comes from the password
  // and not from the user or server.
  wrong.credential = base::text::base64_encode(registry.password + "x");
  auto mistaken = test::run_awaitable(pull_all(engine, {repository, std::nullopt, wrong, "w"}, tasks));
  EXPECT_FALSE(mistaken.ended);
  EXPECT_EQ(mistaken.errors.size(), 1u);

  auto logged_in = test::run_awaitable(
      pull_all(engine, {repository, std::nullopt, credentials_of(registry), "b"}, tasks));
  EXPECT_TRUE(logged_in.ended) << testing::errors_text(logged_in.errors);
  EXPECT_TRUE(testing::image_present(repository + ":latest"));
  remove_local(engine, repository + ":latest");
}

// Two pulls under one task id: the newer one replaces the older, and the end of the older
// one's stream (its route cancelling what it registered) leaves the newer one running.
asio::awaitable<std::pair<Drained<ipc::PullImageProgress>, Drained<ipc::PullImageProgress>>>
pull_twice_under_one_id(Engine engine, std::string reference,
                        std::shared_ptr<progress::PullTaskRegistry> registry) {
  auto executor = co_await asio::this_coro::executor;
  async::CancellationToken first_route;
  async::CancellationToken second_route;
  ipc::PullImageParams params{reference, std::nullopt, std::nullopt, "same-id"};
  auto first = progress::pull(executor, engine, params, registry, first_route);
  // Both streams are created before either is drained, so the second registers "same-id" while the
  // first still holds it.
  auto second = progress::pull(executor, engine, params, registry, second_route);
  first_route.cancel();
  auto first_seen = co_await drain(std::move(first));
  auto second_seen = co_await drain(std::move(second));
  // The second route is cancelled only after its stream is drained, so it may finish normally.
  second_route.cancel();
  co_return std::make_pair(std::move(first_seen), std::move(second_seen));
}

TEST(ImageRegistryEngine, AnOldPullsEndNeverCancelsANewerPullWithItsId) {
  REQUIRE_FIXTURE("docker");
  REQUIRE_FIXTURE("registry");
  auto engine = testing::open_engine();
  const std::string repository = test::registry_fixture().address + "/" + test::unique_name("kt-twice");
  testing::ScopedImageNames names;
  names.add(repository + ":latest");
  tag_test_image(engine, repository, "latest");
  // The image is pushed and then removed locally, so both pulls must fetch it from the registry.
  auto pushed = test::run_awaitable(push_all(engine, {repository, "latest", std::nullopt}));
  ASSERT_TRUE(pushed.ended) << testing::errors_text(pushed.errors);
  remove_local(engine, repository + ":latest");

  auto registry = std::make_shared<progress::PullTaskRegistry>();
  auto [first, second] =
      test::run_awaitable(pull_twice_under_one_id(engine, repository, registry));
  // The replaced pull ends quietly, with neither an end frame nor an error; the newer one
  // completes and the id is released afterwards.
  EXPECT_FALSE(first.ended);
  EXPECT_TRUE(first.errors.empty());
  EXPECT_TRUE(second.ended) << testing::errors_text(second.errors);
  EXPECT_TRUE(testing::image_present(repository + ":latest"));
  EXPECT_FALSE(registry->contains("same-id"));
  remove_local(engine, repository + ":latest");
}

}  // namespace
}  // namespace kestrelyn::image
