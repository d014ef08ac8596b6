#pragma once
// Shared by the image engine tests: the fixture engine, and draining an image stream into what
// a client would have seen.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "core/docker/client.hpp"
#include "core/streaming/runner.hpp"
#include "tests/support/await.hpp"
#include "tests/support/fixtures.hpp"

namespace kestrelyn::image::testing {

inline constexpr const char* kTestImage = "kestrelyn-test/busybox:latest";

inline std::shared_ptr<docker::DockerClient> open_engine() {
  auto client = docker::DockerClient::open_unix(test::docker_fixture().socket);
  EXPECT_TRUE(client.has_value());
  return client.value_or(nullptr);
}

template <class T>
struct Drained {
  std::vector<T> data;
  std::vector<error::CoreError> errors;
  bool ended = false;
  int frames = 0;
};

template <class T>
boost::asio::awaitable<Drained<T>> drain(streaming::ConsumerStream<T> stream) {
  Drained<T> seen;
  for (;;) {
    auto frame = co_await stream.next();
    if (!frame) break;
    ++seen.frames;
    if (auto* data = std::get_if<typename streaming::StreamFrame<T>::Data>(&frame->value)) {
      seen.data.push_back(std::move(data->record));
    } else if (auto* failure = std::get_if<typename streaming::StreamFrame<T>::Error>(&frame->value)) {
      seen.errors.push_back(std::move(failure->error));
    } else if (std::holds_alternative<typename streaming::StreamFrame<T>::End>(frame->value)) {
      seen.ended = true;
    }
  }
  co_return seen;
}

inline std::string errors_text(const std::vector<error::CoreError>& errors) {
  std::string text;
  for (const auto& error : errors) text += describe(error) + "; ";
  return text;
}

// The fixture engine's own CLI, for checks that must not lean on our code.
inline test::ProcessResult docker_cli(std::vector<std::string> args) {
  return test::run_docker(test::docker_fixture(), std::move(args));
}

inline bool image_present(const std::string& reference) {
  return docker_cli({"image", "inspect", reference}).ok();
}

// Removes the names a test gave images when it ends, however it ends, so a failed run leaves
// no tags on the shared test image behind.
class ScopedImageNames {
 public:
  ScopedImageNames() = default;
  ScopedImageNames(const ScopedImageNames&) = delete;
  ScopedImageNames& operator=(const ScopedImageNames&) = delete;
  ~ScopedImageNames() {
    for (const auto& reference : references_) (void)docker_cli({"rmi", "-f", reference});
  }
  const std::string& add(std::string reference) { return references_.emplace_back(std::move(reference)); }

 private:
  std::vector<std::string> references_;
};

}  // namespace kestrelyn::image::testing
