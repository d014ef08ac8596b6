/*
 * Tests this command's printing and stream handling. render_status turns a status answer into
 * labelled lines, and render_report turns a scan report into a fixed-width table.
 * handle_install_frame and handle_scan_frame each take one parsed stream frame, write to an
 * output::Output over two string streams, and return whether the stream should stop or an error.
 * Frames are built from raw JSON lines with parse_frame_line, so the last test also pins which
 * payload shapes the frame reader refuses and what its message says.
 */
#include "cli/commands/trivy.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "cli/stream/frame.hpp"

namespace kestrelyn::cli::commands::trivy {
namespace {

using nlohmann::json;
namespace client = stream::client;

// A member is printed only when it is a JSON string; the installed and update flags fall back to
// false when absent, null or not a boolean, and a non-object answer such as the empty array yields
// just those two lines.
TEST(TrivyStatusLines, ShowOnlyTheMembersThatAreText) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"installed":true,"currentVersion":"0.50.1","latestVersion":"0.51.0","hasUpdate":true,"installPath":"/d/trivy/trivy"})",
       "Installed:    true\nVersion:      0.50.1\nLatest:       0.51.0\nUpdate avail: true\nInstall path: /d/trivy/trivy\n"},
      {R"({"installed":false,"currentVersion":null,"latestVersion":null,"hasUpdate":false,"installPath":"/x"})",
       "Installed:    false\nUpdate avail: false\nInstall path: /x\n"},
      {R"({"installed":"yes","currentVersion":5,"hasUpdate":null})", "Installed:    false\nUpdate avail: false\n"},
      {R"([])", "Installed:    false\nUpdate avail: false\n"},
  };
  for (const auto& [answer, lines] : cases) EXPECT_EQ(render_status(json::parse(answer)), lines) << answer;
}

// Builds an expected table row: the first four cells are right-padded with spaces to 48, 10, 32
// and 24 characters and joined by single spaces, and the version is left unpadded, so pad("HIGH",
// 10) is HIGH followed by six spaces.
std::string row(const std::string& target, const std::string& severity, const std::string& id, const std::string& pkg,
                const std::string& version) {
  auto pad = [](std::string text, std::size_t width) {
    // Longer text is kept whole, not cut, so an over-wide cell pushes the rest of its row to the
    // right.
    if (text.size() < width) text.resize(width, ' ');
    return text;
  };
  return pad(target, 48) + " " + pad(severity, 10) + " " + pad(id, 32) + " " + pad(pkg, 24) + " " + version + "\n";
}

// A Results member that is absent or not an array gives the no-results line, while an array whose
// entries hold no vulnerabilities gives the header and a no-vulnerabilities line. A missing Target
// shows as (unknown target), non-string fields such as a numeric PkgName or an absent version
// become empty cells, and the total counts rows across all results.
TEST(TrivyReportTable, OneRowPerVulnerabilityInTheReportsOrder) {
  const std::string header = row("TARGET", "SEVERITY", "ID", "PACKAGE", "VERSION");
  // Sixty characters, wider than the 48-character target column, so the last case shows an
  // overlong target printed in full.
  const std::string long_target(60, 't');
  // In the last case, substr(49) drops the 48 padding blanks of an empty target cell and its
  // separating space, so the expected row is the long target, one space, then the severity and
  // later cells.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"Results":[]})", "(no scan results)\n"},
      {R"({"SchemaVersion":2})", "(no scan results)\n"},
      {R"({"Results":{"Target":"x"}})", "(no scan results)\n"},
      {R"({"Results":[{"Target":"a"},{"Target":"b","Vulnerabilities":[]}]})", header + "(no vulnerabilities found)\n"},
      {R"json({"Results":[
          {"Target":"img (alpine 3.19)","Vulnerabilities":[
            {"VulnerabilityID":"CVE-1","PkgName":"musl","InstalledVersion":"1.2","Severity":"HIGH"},
            {"VulnerabilityID":"CVE-2","PkgName":"zlib","InstalledVersion":"1.3","Severity":"LOW"}]},
          {"Vulnerabilities":[{"VulnerabilityID":"CVE-3","PkgName":5,"Severity":"CRITICAL"}]}]})json",
       header + row("img (alpine 3.19)", "HIGH", "CVE-1", "musl", "1.2") + row("img (alpine 3.19)", "LOW", "CVE-2", "zlib", "1.3") +
           row("(unknown target)", "CRITICAL", "CVE-3", "", "") + "\nTotal vulnerabilities: 3\n"},
      {R"({"Results":[{"Target":")" + long_target + R"(","Vulnerabilities":[{"VulnerabilityID":"C","Severity":"LOW"}]}]})",
       header + long_target + " " + row("", "LOW", "C", "", "").substr(49) + "\nTotal vulnerabilities: 1\n"},
  };
  for (const auto& [report, table] : cases) EXPECT_EQ(render_report(json::parse(report)), table) << report;
}

// Parses one raw line into an envelope for payload type T; every case line here is expected to
// read, and a failure is reported with the reader's own message.
template <class T>
client::Envelope<T> frame(const std::string& line) {
  auto parsed = client::parse_frame_line<T>(line);
  EXPECT_TRUE(parsed) << line << ": " << (parsed ? "" : parsed.error());
  return *parsed;
}

// One frame line given to handle_install_frame, whether JSON output is on, the exact stdout and
// stderr text expected, the expected stop verdict, and the error code expected when the handler
// fails.
struct FrameCase {
  std::string line;
  bool json_output;
  std::string out;
  std::string err;
  std::optional<bool> stop;     // none: the handler fails
  std::string failure_code;
};

// In plain mode each step writes a progress line to stderr and the completed record writes to
// stdout; the download line shows bytes/total only when a total is present. In JSON mode the
// payload is written back in the record's field order, with a null total filled in. Heartbeat and
// dropped frames print nothing. Only the end frame returns true; a data payload of type error
// fails with the payload's code, while an error frame fails with stream_error.
TEST(TrivyInstallFrames, PrintProgressAndStopAtTheEnd) {
  const FrameCase cases[] = {
      {R"({"seq":0,"type":"data","payload":{"type":"resolvingRelease"}})", false, "", "resolving trivy release\n", false, ""},
      {R"({"seq":1,"type":"data","payload":{"type":"downloadingChecksum"}})", false, "", "downloading trivy checksum\n", false, ""},
      {R"({"seq":2,"type":"data","payload":{"type":"downloading","bytes":1024,"total":2048}})", false, "",
       "downloading trivy 1024/2048 bytes\n", false, ""},
      {R"({"seq":2,"type":"data","payload":{"type":"downloading","bytes":1024}})", false, "", "downloading trivy 1024 bytes\n",
       false, ""},
      {R"({"seq":3,"type":"data","payload":{"type":"verifying"}})", false, "", "verifying trivy checksum\n", false, ""},
      {R"({"seq":4,"type":"data","payload":{"type":"extracting"}})", false, "", "extracting trivy\n", false, ""},
      {R"({"seq":5,"type":"data","payload":{"type":"installing"}})", false, "", "installing trivy\n", false, ""},
      {R"({"seq":6,"type":"data","payload":{"type":"completed","binaryPath":"/d/trivy/trivy","version":"0.50.1"}})", false,
       "installed /d/trivy/trivy (0.50.1)\n", "", false, ""},
      {R"({"seq":6,"type":"data","payload":{"type":"completed","binaryPath":"/d/trivy/trivy"}})", false,
       "installed /d/trivy/trivy\n", "", false, ""},
      {R"({"seq":6,"type":"data","payload":{"binaryPath":"/d/t","type":"completed","version":"1"}})", true,
       "{\"type\":\"completed\",\"binaryPath\":\"/d/t\",\"version\":\"1\"}\n", "", false, ""},
      {R"({"seq":2,"type":"data","payload":{"type":"downloading","bytes":1}})", true,
       "{\"type\":\"downloading\",\"bytes\":1,\"total\":null}\n", "", false, ""},
      {R"({"seq":7,"type":"heartbeat"})", true, "", "", false, ""},
      {R"({"seq":7,"type":"dropped","payload":{"count":3}})", false, "", "", false, ""},
      {R"({"seq":8,"type":"end"})", false, "", "", true, ""},
      {R"({"seq":8,"type":"data","payload":{"type":"error","code":"checksum_mismatch","message":"m","details":null}})", true,
       "", "", std::nullopt, "checksum_mismatch"},
      {R"({"seq":8,"type":"error","payload":{"code":"daemon_stopping","message":"bye"}})", true, "", "", std::nullopt,
       "stream_error"},
  };
  // Each case gets fresh streams, so the expected strings are the whole output of that single
  // frame.
  for (const auto& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    output::Output output(out, err);
    auto verdict = handle_install_frame(frame<ipc::TrivyInstallProgress>(c.line), c.json_output, output);
    EXPECT_EQ(out.str(), c.out) << c.line;
    EXPECT_EQ(err.str(), c.err) << c.line;
    if (c.stop) {
      ASSERT_TRUE(verdict) << c.line;
      EXPECT_EQ(*verdict, *c.stop) << c.line;
    } else {
      ASSERT_FALSE(verdict) << c.line;
      EXPECT_EQ(error::code(verdict.error()), c.failure_code) << c.line;
    }
  }
}

// By default, without --json, every scan payload is echoed on stdout as one JSON line with its
// kind first. Pretty alone switches progress to a [stage] message line on stderr and a result to
// the rendered report table, and json_output overrides pretty. An error payload prints nothing and
// fails with the payload's code and status 200.
TEST(TrivyScanFrames, PrintJsonLinesByDefaultAndStagesWithPretty) {
  struct ScanCase {
    std::string line;
    bool json_output;
    bool pretty;
    std::string out;
    std::string err;
    std::optional<bool> stop;
  };
  const std::string progress = R"({"seq":1,"type":"data","payload":{"kind":"progress","stage":"analyzing","message":"Detected OS: busybox"}})";
  const std::string result = R"({"seq":2,"type":"data","payload":{"report":{"Results":[]},"kind":"result"}})";
  const ScanCase cases[] = {
      {progress, false, false, "{\"kind\":\"progress\",\"stage\":\"analyzing\",\"message\":\"Detected OS: busybox\"}\n", "", false},
      {progress, true, true, "{\"kind\":\"progress\",\"stage\":\"analyzing\",\"message\":\"Detected OS: busybox\"}\n", "", false},
      {progress, false, true, "", "[analyzing] Detected OS: busybox\n", false},
      {result, false, false, "{\"kind\":\"result\",\"report\":{\"Results\":[]}}\n", "", false},
      {result, false, true, "(no scan results)\n", "", false},
      {R"({"seq":3,"type":"end"})", false, true, "", "", true},
      {R"({"seq":3,"type":"data","payload":{"kind":"error","code":"trivy_exit_non_zero","message":"trivy exited with status exit status: 1"}})",
       false, false, "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    output::Output output(out, err);
    auto verdict = handle_scan_frame(frame<ipc::TrivyScanFrame>(c.line), c.json_output, c.pretty, output);
    EXPECT_EQ(out.str(), c.out) << c.line;
    EXPECT_EQ(err.str(), c.err) << c.line;
    if (c.stop) {
      ASSERT_TRUE(verdict) << c.line;
      EXPECT_EQ(*verdict, *c.stop);
    } else {
      ASSERT_FALSE(verdict) << c.line;
      EXPECT_EQ(error::code(verdict.error()), "trivy_exit_non_zero");
      EXPECT_EQ(verdict.error().status, 200);
    }
  }
}

// The frame reader checks each payload against its record type: kind tags and stage names are
// case-sensitive, required fields must be present, a field may not repeat, byte counts must be
// non-negative integers, and a payload that is not an object is refused. Messages are matched as
// substrings, so only their key words are pinned.
TEST(TrivyFrameReaders, RefusePayloadsThatAreNotTheRecords) {
  const std::pair<const char*, const char*> scan_cases[] = {
      {R"({"seq":0,"type":"data","payload":{"kind":"result"}})", "missing field `report`"},
      {R"({"seq":0,"type":"data","payload":{"kind":"Progress","stage":"other","message":""}})", "unknown variant"},
      {R"({"seq":0,"type":"data","payload":{"kind":"progress","stage":"Analyzing","message":""}})", "unknown variant"},
      {R"({"seq":0,"type":"data","payload":{"kind":"error","message":"m"}})", "missing field `code`"},
      {R"({"seq":0,"type":"data","payload":{"kind":true}})", "variant identifier"},
      {R"({"seq":0,"type":"data","payload":"text"})", "internally tagged enum TrivyScanFrame"},
  };
  for (const auto& [line, message] : scan_cases) {
    auto parsed = client::parse_frame_line<ipc::TrivyScanFrame>(line);
    ASSERT_FALSE(parsed) << line;
    EXPECT_NE(parsed.error().find(message), std::string::npos) << line << " -> " << parsed.error();
  }
  const std::pair<const char*, const char*> install_cases[] = {
      {R"({"seq":0,"type":"data","payload":{"type":"completed","version":"1"}})", "missing field `binaryPath`"},
      {R"({"seq":0,"type":"data","payload":{"type":"completed","binaryPath":"a","binaryPath":"b"}})",
       "duplicate field `binaryPath`"},
      {R"({"seq":0,"type":"data","payload":{"type":"downloading","bytes":-1}})", "u64"},
      {R"({"seq":0,"type":"data","payload":{"type":"downloading","bytes":1.5}})", "u64"},
  };
  for (const auto& [line, message] : install_cases) {
    auto parsed = client::parse_frame_line<ipc::TrivyInstallProgress>(line);
    ASSERT_FALSE(parsed) << line;
    EXPECT_NE(parsed.error().find(message), std::string::npos) << line << " -> " << parsed.error();
  }
  // Further keys are skipped, and the tag may stand last; a null "details" is no details.
  auto progress = client::parse_frame_line<ipc::TrivyScanFrame>(
      R"({"seq":0,"type":"data","payload":{"stage":"other","message":"","extra":[1],"kind":"progress"}})");
  ASSERT_TRUE(progress);
  // A verifying record carries no fields, so the stray bytes key is skipped and the payload still
  // reads as the verifying alternative.
  auto verifying = client::parse_frame_line<ipc::TrivyInstallProgress>(
      R"({"seq":0,"type":"data","payload":{"type":"verifying","bytes":3}})");
  ASSERT_TRUE(verifying);
  EXPECT_TRUE(std::holds_alternative<ipc::TrivyVerifying>(verifying->data()->value));
  auto error = client::parse_frame_line<ipc::TrivyScanFrame>(
      R"({"seq":0,"type":"data","payload":{"kind":"error","code":"c","message":"m","details":null}})");
  ASSERT_TRUE(error);
  EXPECT_FALSE(std::get<ipc::TrivyScanError>(error->data()->value).details);
}

}  // namespace
}  // namespace kestrelyn::cli::commands::trivy
