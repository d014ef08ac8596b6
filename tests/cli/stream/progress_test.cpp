/*
 * Checks how progress frames from pull, push, build and compose pull streams become output.
 * join_line trims up to three optional parts and joins the non-empty ones with one space, and each
 * render_*_line function picks which payload fields feed it for its command. handle_progress_frame
 * and handle_compose_pull_frame print data frames as text, or every frame as one JSON line in JSON
 * mode. They return an error for an error frame. pull_task_id is checked for its shape and for
 * differing between calls.
 */
#include "cli/stream/progress.hpp"

#include <unistd.h>

#include <regex>
#include <sstream>

#include <gtest/gtest.h>

namespace kestrelyn::cli::stream::progress {
namespace {

using std::nullopt;
using Text = std::optional<std::string>;

TEST(JoinLine, TrimsEachPartAndDropsEmptyOnes) {
  struct Case {
    Text a, b, c;
    Text line;
  };
  // Trimming touches only each part's edges: inner space runs and newlines stay. Multibyte
  // characters at the edges go too, as the case starting with them expects. The result is nullopt
  // when every part is absent or trims to nothing.
  const std::vector<Case> cases = {
      {"A", "S", "P", "A S P"},
      {nullopt, "S", "P", "S P"},
      {nullopt, "S", nullopt, "S"},
      {"", "  ", "\n", nullopt},
      {nullopt, nullopt, nullopt, nullopt},
      {"  ", "S\n", nullopt, "S"},
      {"\xE2\x80\x83" "A\xC2\xA0", "in  side", "\t", "A in  side"},
      {"a\nb", nullopt, "c", "a\nb c"},
  };
  for (const auto& c : cases) {
    // The views point into the strings owned by cases, which outlive each call.
    std::optional<std::string_view> a, b, cc;
    if (c.a) a = *c.a;
    if (c.b) b = *c.b;
    if (c.c) cc = *c.c;
    EXPECT_EQ(join_line(a, b, cc), c.line);
  }
}

TEST(RenderLines, ShowOnlyTheFieldsEachCommandNames) {
  // Pull joins id, status and progress in that order and never shows progressDetail or error. A
  // payload with only those and a blank id therefore renders nothing.
  ipc::PullImageProgress pull{"Downloading", "[==>  ] 1MB/2MB", ipc::PullProgressDetail{1, 2}, "abc123", nullopt};
  EXPECT_EQ(render_pull_line(pull), "abc123 Downloading [==>  ] 1MB/2MB");
  EXPECT_EQ(render_pull_line({nullopt, nullopt, ipc::PullProgressDetail{1, 2}, " ", "boom"}), nullopt);
  EXPECT_EQ(render_pull_line({"Pull complete", nullopt, nullopt, nullopt, nullopt}), "Pull complete");

  // Push shows status and progress but never error, so an error-only payload renders nothing.
  EXPECT_EQ(render_push_line({"Pushed", nullopt, "denied"}), "Pushed");
  EXPECT_EQ(render_push_line({"Pushing", "[=> ]", nullopt}), "Pushing [=> ]");
  EXPECT_EQ(render_push_line({nullopt, nullopt, "denied"}), nullopt);

  // When the first build field has text after trimming, it is the whole line and the others are
  // ignored; inner newlines stay. When it is absent or blank, the other three fields are joined
  // instead, as the last three calls show.
  EXPECT_EQ(render_build_line({"Step 1/2 : FROM x\n", "ignored", nullopt, nullopt}), "Step 1/2 : FROM x");
  EXPECT_EQ(render_build_line({"line one\nline two\n", nullopt, nullopt, nullopt}), "line one\nline two");
  EXPECT_EQ(render_build_line({"\n", nullopt, nullopt, "E"}), "E");
  EXPECT_EQ(render_build_line({nullopt, "S", "P", "E"}), "S P E");
  EXPECT_EQ(render_build_line({nullopt, nullopt, nullopt, nullopt}), nullopt);
}

// Parses one NDJSON line into an envelope and records a test failure carrying the parse error when
// it does not parse.
template <class T>
client::Envelope<T> frame(const std::string& line) {
  auto read = client::parse_frame_line<T>(line);
  EXPECT_TRUE(read) << read.error();
  return std::move(*read);
}

TEST(HandleProgressFrame, TextModeRendersDataAndFailsOnErrorFrames) {
  using P = ipc::PullImageProgress;
  std::ostringstream out, err;
  output::Output output(out, err);
  // In text mode heartbeat, dropped and end frames print nothing, and so does a data frame whose
  // payload renders to nothing. A data frame after the end frame is still printed. None of them
  // asks to stop, so each handled value is false.
  const std::vector<std::string> lines = {
      R"({"seq":0,"type":"data","payload":{"status":"Pulling","progress":null,"progressDetail":null,"id":"l1","error":null}})",
      R"({"seq":1,"type":"heartbeat"})",
      R"({"seq":2,"type":"dropped","payload":{"count":2}})",
      R"({"seq":3,"type":"data","payload":{"status":null,"progress":null,"progressDetail":null,"id":null,"error":"x"}})",
      R"({"seq":4,"type":"end"})",
      R"({"seq":5,"type":"data","payload":{"status":"Pulling","progress":null,"progressDetail":null,"id":"l1","error":null}})",
  };
  for (const auto& line : lines) {
    auto handled = handle_progress_frame<P>(frame<P>(line), false, &render_pull_line, output);
    ASSERT_TRUE(handled);
    EXPECT_FALSE(*handled);  // nothing stops the stream but its end
  }
  EXPECT_EQ(out.str(), "l1 Pulling\nl1 Pulling\n");

  // An error frame is returned as a StreamError rather than printed: neither stream gains any
  // text.
  auto failed = handle_progress_frame<P>(
      frame<P>(R"({"seq":6,"type":"error","payload":{"code":"pull_failed","message":"denied","details":{}}})"), false,
      &render_pull_line, output);
  ASSERT_FALSE(failed);
  EXPECT_EQ(error::describe(failed.error()), "stream ended with error: code=pull_failed message=denied");
  EXPECT_EQ(out.str(), "l1 Pulling\nl1 Pulling\n");
  EXPECT_EQ(err.str(), "");
}

TEST(HandleProgressFrame, JsonModePrintsEveryFrameThenFailsOnAnErrorFrame) {
  using P = ipc::PushImageProgress;
  std::ostringstream out, err;
  output::Output output(out, err);
  // JSON mode reprints each frame with members in seq, type, payload order, whatever order they
  // came in. Absent payload fields are written as null. The error frame is printed too, before the
  // call fails.
  for (const std::string line : {R"({"type":"heartbeat","seq":1})", R"({"seq":2,"type":"data","payload":{"status":"S"}})",
                                 R"({"seq":3,"type":"end"})"}) {
    auto handled = handle_progress_frame<P>(frame<P>(line), true, &render_push_line, output);
    ASSERT_TRUE(handled);
    EXPECT_FALSE(*handled);
  }
  auto failed = handle_progress_frame<P>(frame<P>(R"({"seq":4,"type":"error","payload":{"code":"c","message":"m"}})"),
                                         true, &render_push_line, output);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, error::CliErrorKind::StreamError);
  EXPECT_EQ(out.str(),
            "{\"seq\":1,\"type\":\"heartbeat\"}\n"
            "{\"seq\":2,\"type\":\"data\",\"payload\":{\"status\":\"S\",\"progress\":null,\"error\":null}}\n"
            "{\"seq\":3,\"type\":\"end\"}\n"
            "{\"seq\":4,\"type\":\"error\",\"payload\":{\"code\":\"c\",\"message\":\"m\"}}\n");
}

TEST(HandleComposePullFrame, SendsEachLineWhereComposeWroteIt) {
  using C = ipc::ComposePullProgress;
  std::ostringstream out, err;
  output::Output output(out, err);
  // Compose lines are trimmed and go to stdout or stderr by their stream field. A line that is
  // blank after trimming prints nothing, and the end frame prints nothing either.
  for (const std::string line : {
           R"({"seq":0,"type":"data","payload":{"line":"  web Pulling  ","stream":"stdout","service":"web"}})",
           R"({"seq":1,"type":"data","payload":{"line":" warning ","stream":"stderr","service":"web"}})",
           R"({"seq":2,"type":"data","payload":{"line":"   ","stream":"stdout","service":null}})",
           R"({"seq":3,"type":"end"})"}) {
    ASSERT_TRUE(handle_compose_pull_frame(frame<C>(line), false, output));
  }
  EXPECT_EQ(out.str(), "web Pulling\n");
  EXPECT_EQ(err.str(), "warning\n");

  std::ostringstream json_out, json_err;
  output::Output json_output(json_out, json_err);
  // In JSON mode the frame goes to stdout even though its stream is stderr, and a missing service
  // is written as null.
  ASSERT_TRUE(handle_compose_pull_frame(
      frame<C>(R"({"seq":1,"type":"data","payload":{"line":"w","stream":"stderr"}})"), true, json_output));
  EXPECT_EQ(json_out.str(), "{\"seq\":1,\"type\":\"data\",\"payload\":{\"line\":\"w\",\"stream\":\"stderr\",\"service\":null}}\n");
  EXPECT_EQ(json_err.str(), "");
}

TEST(PullTaskId, NamesThisProcessAndTheMoment) {
  const std::string first = pull_task_id();
  const std::string second = pull_task_id();
  // The id is cli-pull-, this process's pid, a dash and digits. The two calls made back to back
  // must still give different ids.
  const std::regex shape("cli-pull-" + std::to_string(::getpid()) + "-[0-9]+");
  EXPECT_TRUE(std::regex_match(first, shape)) << first;
  EXPECT_TRUE(std::regex_match(second, shape)) << second;
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace kestrelyn::cli::stream::progress
