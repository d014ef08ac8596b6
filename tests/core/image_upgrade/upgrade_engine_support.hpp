#pragma once
// Shared by the upgrade engine tests: an image published to a fixture registry through the
// fixture engine, and a second, different image published under the same name later, as a
// release elsewhere would.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::image_upgrade::testing {

inline test::ProcessResult docker_cli(std::vector<std::string> args) {
  return test::run_docker(test::docker_fixture(), std::move(args));
}

inline std::string image_id(const std::string& reference) {
  auto inspected = docker_cli({"image", "inspect", "--format", "{{.Id}}", reference});
  EXPECT_TRUE(inspected.ok()) << inspected.describe();
  auto id = inspected.out;
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

// The registry's digest of what was pushed, as the push reports it.
inline std::string pushed_digest(const test::ProcessResult& push) {
  auto at = push.out.find("digest: ");
  if (at == std::string::npos) return {};
  auto digest = push.out.substr(at + 8);
  return digest.substr(0, digest.find(' '));
}

// A repository in `registry` with the test image pushed as `tag`, and a container of it; all
// removed again at the end. A registry with a login is logged in to with a client
// configuration of this object's own, so no other test sees the login.
class PublishedImage {
 public:
  PublishedImage(const test::RegistryFixture& registry, const std::string& tag) {
    reference_ = registry.address + "/" + test::unique_name("kt-upgrade") + ":" + tag;
    if (!registry.user.empty()) {
      options_.env.emplace_back("DOCKER_CONFIG", config_.path().string());
      test::ProcessOptions login = options_;
      login.input = registry.password;
      auto logged_in =
          test::run_docker(test::docker_fixture(), {"login", "-u", registry.user, "--password-stdin", registry.address}, login);
      EXPECT_TRUE(logged_in.ok()) << logged_in.describe();
    }
    auto tagged = docker({"tag", "kestrelyn-test/busybox:latest", reference_});
    EXPECT_TRUE(tagged.ok()) << tagged.describe();
    first_digest_ = push();
    first_image_ = image_id(reference_);
  }

  ~PublishedImage() {
    for (const auto& name : containers_) (void)docker({"rm", "-f", name});
    (void)docker({"rmi", "-f", reference_});
    if (!second_image_.empty()) (void)docker({"rmi", "-f", second_image_});
  }

  PublishedImage(const PublishedImage&) = delete;
  PublishedImage& operator=(const PublishedImage&) = delete;

  const std::string& reference() const { return reference_; }
  const std::string& first_digest() const { return first_digest_; }

  // A running container of the first image; its name.
  std::string run_container() {
    auto name = test::unique_name("kt-upgrade-c");
    auto started = docker({"run", "-d", "--name", name, reference_, "sleep", "3600"});
    EXPECT_TRUE(started.ok()) << started.describe();
    containers_.push_back(name);
    return name;
  }

  // Pushes a different image under the same name, then points the local name back at the first
  // image, so this engine's containers keep naming the reference while the registry moved on.
  std::string publish_second_image() {
    auto source = containers_.empty() ? run_container() : containers_.front();
    auto committed = docker({"commit", "--change", "ENV KESTRELYN_RELEASE=2", source, reference_});
    EXPECT_TRUE(committed.ok()) << committed.describe();
    second_image_ = image_id(reference_);
    auto digest = push();
    auto back = docker({"tag", first_image_, reference_});
    EXPECT_TRUE(back.ok()) << back.describe();
    return digest;
  }

 private:
  test::ProcessResult docker(std::vector<std::string> args) {
    return test::run_docker(test::docker_fixture(), std::move(args), options_);
  }

  std::string push() {
    auto pushed = docker({"push", reference_});
    EXPECT_TRUE(pushed.ok()) << pushed.describe();
    auto digest = pushed_digest(pushed);
    EXPECT_TRUE(digest.starts_with("sha256:")) << pushed.out;
    return digest;
  }

  test::TempDir config_{"kt-docker-config"};
  test::ProcessOptions options_;
  std::string reference_;
  std::string first_digest_;
  std::string first_image_;
  std::string second_image_;
  std::vector<std::string> containers_;
};

}  // namespace kestrelyn::image_upgrade::testing
