/*
 * Checks two parts of a terminal session: the liveness timeout and how container log output
 * becomes wire messages. The liveness test drives a manual clock that the state shares, so elapsed
 * time is exact. The output test compares the compact JSON encoding of each message with its
 * expected text.
 */
#include <chrono>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/terminal/session.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/support/manual_clock.hpp"

namespace kestrelyn::terminal {
namespace {

using namespace std::chrono_literals;

// At exactly 30s the state is not yet timed out, and one nanosecond more tips it, so the
// comparison is strictly greater than the limit.
TEST(SessionLiveness, TimesOutOnlyWhenStrictlyMoreThanTheLimitPassed) {
  boost::asio::io_context io;
  auto clock = std::make_shared<test::ManualClock>(io.get_executor(), ipc::UtcTime{});
  SessionLivenessState liveness(clock);
  clock->advance(30s);
  EXPECT_FALSE(liveness.is_timed_out(30s));
  clock->advance(1ns);
  EXPECT_TRUE(liveness.is_timed_out(30s));
  // Recording peer activity moves the reference instant to now, so the 30s window starts over, and
  // 31s after that it has passed again.
  liveness.record_peer_activity();
  EXPECT_FALSE(liveness.is_timed_out(30s));
  clock->advance(31s);
  EXPECT_TRUE(liveness.is_timed_out(30s));
  // Copies share the one instant: the reader records, the writer checks.
  SessionLivenessState copy = liveness;
  copy.record_activity();
  EXPECT_FALSE(liveness.is_timed_out(30s));
}

TEST(SessionOutput, StderrStaysStderrAndEveryOtherKindIsStdout) {
  struct Case {
    docker::StreamKind kind;
    const char* wire;
  };
  // The payload "ok\n" is "b2sK" in base64. Only Stderr keeps its own type, and the other three
  // kinds all map to stdout.
  const Case cases[] = {
      {docker::StreamKind::Stderr, R"({"type":"stderr","data":"b2sK"})"},
      {docker::StreamKind::Stdout, R"({"type":"stdout","data":"b2sK"})"},
      {docker::StreamKind::Stdin, R"({"type":"stdout","data":"b2sK"})"},
      {docker::StreamKind::Console, R"({"type":"stdout","data":"b2sK"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ipc::to_compact(log_output_to_message({c.kind, "ok\n"})), c.wire);
  }
  // Bytes that are not text, a NUL and 0xff here, still pass through base64 as "AP8=", so output
  // need not be valid UTF-8.
  EXPECT_EQ(ipc::to_compact(log_output_to_message({docker::StreamKind::Console, std::string("\0\xff", 2)})),
            R"({"type":"stdout","data":"AP8="})");
}

}  // namespace
}  // namespace kestrelyn::terminal
