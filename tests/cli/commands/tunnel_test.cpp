/*
 * Tests the tunnel sub-commands at three levels. Readers turn daemon JSON answers into TunnelInfo
 * and TunnelTarget records. Pure helpers choose target selectors and render tables and frame
 * lines. run is driven end to end against a RecordingDaemon whose discovery file sits in a
 * ClientEnvironment's data directory; the daemon records each call's target, body and headers and
 * replies with canned answers, so the tests check both what a command sends and what it prints.
 * Streaming commands are also checked one frame at a time through the create and install handlers,
 * in plain and JSON form.
 */
#include "cli/commands/tunnel.hpp"

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/client_environment.hpp"
#include "tests/support/recording_daemon.hpp"

namespace kestrelyn::cli::commands::tunnel {
namespace {

using kestrelyn::test::ClientEnvironment;
using kestrelyn::test::RecordingDaemon;
using nlohmann::json;
namespace client = stream::client;

// A tunnel_list element as the daemon writes it, with one member replaced or removed.
json tunnel_json(const char* key = nullptr, std::optional<json> value = std::nullopt) {
  json tunnel = json::parse(
      R"({"id":"LOCALHOST:abc:127.0.0.1:8080","hostId":"LOCALHOST","containerId":"abc","containerName":"web",)"
      R"("hostIp":"127.0.0.1","hostPort":8080,"containerPort":80,"url":"https://quiet-river.trycloudflare.com",)"
      R"("pid":4242,"createdAt":"2026-12-14T10:00:00Z","managed":true})");
  // With no key the record is returned as parsed. A key plus a value sets that member, and passing
  // nullptr sets a JSON null, because nullptr builds an engaged optional holding null. A key with
  // no value erases the member.
  if (key != nullptr) {
    if (value) {
      tunnel[key] = *value;
    } else {
      tunnel.erase(key);
    }
  }
  return tunnel;
}

// containerPort is derived by integer division, so 8080 gives 80 and 5353 gives 53; a given reason
// is written as the raw string, otherwise ineligibleReason is null.
json target_json(const char* host_ip, int port, bool eligible, std::optional<const char*> reason) {
  return {{"hostId", "LOCALHOST"},
          {"containerId", "abc"},
          {"containerName", "web"},
          {"hostIp", host_ip},
          {"hostPort", port},
          {"containerPort", port / 100},
          {"protocol", "tcp"},
          {"eligible", eligible},
          {"ineligibleReason", reason ? json(*reason) : json(nullptr)}};
}

// Both readers work all or nothing: on success there is one record per element, otherwise a
// json_error whose text names the first fault met, such as a wrong type, a missing required field,
// or an integer outside u16 for ports or u32 for pid. containerName may be null and pid absent,
// but url may not be null, and one bad element fails the whole list.
TEST(TunnelReaders, ListAnswersReadWholeOrFailWithTheFirstFault) {
  struct Case {
    json answer;
    std::string failure;  // empty: reads
  };
  const Case tunnel_cases[] = {
      {json::array(), ""},
      {json::array({tunnel_json(), tunnel_json("containerName", nullptr), tunnel_json("pid")}), ""},
      {json::array({tunnel_json("pid", 4294967295u)}), ""},
      {json::object(), "invalid type: map, expected a sequence"},
      {json::array({nullptr}), "invalid type: null, expected struct TunnelInfo"},
      {json::array({tunnel_json(), tunnel_json("managed")}), "missing field `managed`"},
      {json::array({tunnel_json("managed", "yes")}), "invalid type: string \"yes\", expected a boolean"},
      {json::array({tunnel_json("hostPort", 70000)}), "invalid value: integer `70000`, expected u16"},
      {json::array({tunnel_json("hostPort", -1)}), "invalid value: integer `-1`, expected u16"},
      {json::array({tunnel_json("hostPort", 8080.5)}), "invalid type: floating point `8080.5`, expected u16"},
      {json::array({tunnel_json("pid", 4294967296u)}), "invalid value: integer `4294967296`, expected u32"},
      {json::array({tunnel_json("url", nullptr)}), "invalid type: null, expected a string"},
      {json::array({tunnel_json("createdAt")}), "missing field `createdAt`"},
  };
  for (const auto& c : tunnel_cases) {
    auto read = read_tunnels(c.answer);
    if (c.failure.empty()) {
      ASSERT_TRUE(read) << c.answer.dump() << ": " << error::describe(read.error());
      // A successful read keeps every element, so the record count equals the answer's length.
      EXPECT_EQ(read->size(), c.answer.size());
    } else {
      ASSERT_FALSE(read) << c.answer.dump();
      EXPECT_EQ(error::code(read.error()), "json_error");
      EXPECT_EQ(error::describe(read.error()), c.failure) << c.answer.dump();
    }
  }

  // Both ports are booleans, yet only one u16 fault is reported, showing that reading stops at the
  // first bad member.
  const json both_ports_wrong = [] {
    json target = target_json("127.0.0.1", 8080, true, std::nullopt);
    target["hostPort"] = true;
    target["containerPort"] = true;
    return target;
  }();
  // Reason names are matched case-sensitively against their camelCase spellings, so
  // MissingHostPort with a capital M is refused and the message lists every accepted spelling; a
  // target without eligible is refused as well.
  const Case target_cases[] = {
      {json::array(), ""},
      {json::array({target_json("0.0.0.0", 5353, false, "udp")}), ""},
      {json::array({5}), "invalid type: integer `5`, expected struct TunnelTarget"},
      {json::array({both_ports_wrong}), "invalid type: boolean `true`, expected u16"},
      {json::array({target_json("", 1, false, "MissingHostPort")}),
       "unknown variant `MissingHostPort`, expected one of `udp`, `missingHostPort`, `nonLoopbackBindIp`, "
       "`remoteDockerHost`, `nonLoopbackTcpDockerHost`, `wslUnsupportedInDaemon`, `wslPortUnreachable`, "
       "`containerNotRunning`"},
      {json::parse(R"([{"hostId":"h","containerId":"c","hostIp":"","hostPort":1,"containerPort":1,"protocol":"tcp"}])"),
       "missing field `eligible`"},
  };
  for (const auto& c : target_cases) {
    auto read = read_targets(c.answer);
    if (c.failure.empty()) {
      ASSERT_TRUE(read) << c.answer.dump() << ": " << error::describe(read.error());
      EXPECT_EQ(read->size(), c.answer.size());
    } else {
      ASSERT_FALSE(read) << c.answer.dump();
      EXPECT_EQ(error::describe(read.error()), c.failure) << c.answer.dump();
    }
  }
}

TEST(TunnelReaders, ListAnswersKeepWhatTheyCarry) {
  // A call answer has passed through a JSON value: a repeated key is the last one received.
  auto tunnels = read_tunnels(json::parse(
      R"([{"id":"i","hostId":"h","containerId":"c","containerName":null,"hostIp":"127.0.0.1","hostPort":65535,)"
      R"("containerPort":0,"url":"https://first","url":"https://second","createdAt":"t","managed":false,"extra":[1]}])"));
  ASSERT_TRUE(tunnels) << error::describe(tunnels.error());
  ASSERT_EQ(tunnels->size(), 1u);
  // A null containerName and an absent pid both read as nullopt, the unknown extra key is ignored,
  // and the port bounds 65535 and 0 are accepted.
  EXPECT_EQ((*tunnels)[0], (ipc::TunnelInfo{"i", "h", "c", std::nullopt, "127.0.0.1", 65535, 0, "https://second",
                                            std::nullopt, "t", false}));

  auto targets = read_targets(json::array({target_json("0.0.0.0", 5353, false, "nonLoopbackBindIp")}));
  ASSERT_TRUE(targets);
  // The camelCase wire name nonLoopbackBindIp maps to the enum member NonLoopbackBindIp, and a
  // present containerName is kept as given.
  EXPECT_EQ((*targets)[0].ineligible_reason, ipc::TunnelIneligibleReason::NonLoopbackBindIp);
  EXPECT_EQ((*targets)[0].container_name, "web");
}

TEST(TunnelFrameReaders, AFramePayloadFailsWholeWithItsPosition) {
  const std::pair<const char*, const char*> create_cases[] = {
      {R"({"seq":0,"type":"data","payload":{"type":"starting","hostId":"h","hostIp":"a","hostIp":"b","hostPort":1,"containerPort":2}})",
       "duplicate field `hostIp`"},
      {R"({"seq":0,"type":"data","payload":{"type":"completed","type":"completed","activeCount":1}})",
       "duplicate field `type`"},
      {R"({"seq":0,"type":"data","payload":{"count":1}})", "missing field `type`"},
      {R"({"seq":0,"type":"data","payload":{"type":"resolvingTargets","count":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"seq":0,"type":"data","payload":{"type":"completed","activeCount":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"seq":0,"type":"data","payload":true})",
       "invalid type: boolean `true`, expected internally tagged enum TunnelCreateProgress"},
      {R"({"seq":0,"type":"data","payload":{"type":"active","tunnel":{"id":"i","hostId":"h","containerId":"c","hostIp":"","hostPort":1,"containerPort":1,"createdAt":"t","managed":true}}})",
       "missing field `url`"},
      {R"({"seq":0,"type":"data","payload":{"type":"alreadyActive"}})", "missing field `tunnel`"},
  };
  for (const auto& [line, message] : create_cases) {
    auto parsed = client::parse_frame_line<ipc::TunnelCreateProgress>(line);
    ASSERT_FALSE(parsed) << line;
    // Only the prefix is compared, so the column number itself is not pinned.
    EXPECT_TRUE(parsed.error().starts_with(std::string(message) + " at line 1 column ")) << line << " -> " << parsed.error();
  }
  const std::pair<const char*, const char*> install_cases[] = {
      {R"({"seq":0,"type":"data","payload":true})",
       "invalid type: boolean `true`, expected internally tagged enum TunnelInstallProgress"},
      {R"({"seq":0,"type":"data","payload":{"type":"downloading","total":2048}})", "missing field `bytes`"},
      {R"({"seq":0,"type":"data","payload":{"type":"downloading","bytes":1.5}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"seq":0,"type":"data","payload":{"type":"completed","version":"1"}})", "missing field `binaryPath`"},
  };
  for (const auto& [line, message] : install_cases) {
    auto parsed = client::parse_frame_line<ipc::TunnelInstallProgress>(line);
    ASSERT_FALSE(parsed) << line;
    EXPECT_TRUE(parsed.error().starts_with(std::string(message) + " at line 1 column ")) << line << " -> " << parsed.error();
  }
}

// With host ports given, choose_selectors makes one selector per port in the given order,
// duplicates kept, each carrying the command's bind IP or none, and the offered targets are not
// consulted. With --all the ports and IP are ignored and one selector is made from each eligible
// target's host IP and port, in target order, so the udp entry is skipped. No ports without --all,
// or --all with no eligible target, is an other_error.
TEST(TunnelCreateSelectors, FromPortsInOrderOrFromEveryEligibleTarget) {
  const std::vector<ipc::TunnelTarget> offered = {
      {"LOCALHOST", "abc", "web", "127.0.0.1", 8080, 80, "tcp", true, std::nullopt},
      {"LOCALHOST", "abc", "web", "0.0.0.0", 5353, 53, "udp", false, ipc::TunnelIneligibleReason::Udp},
      {"LOCALHOST", "abc", "web", "::1", 9090, 90, "tcp", true, std::nullopt},
  };
  const std::vector<ipc::TunnelTarget> none_eligible = {offered[1]};
  using Selectors = std::vector<ipc::TunnelTargetSelector>;
  struct Case {
    TunnelCreateCommand command;
    std::vector<ipc::TunnelTarget> targets;
    Selectors selectors;
    std::string failure;
  };
  const Case cases[] = {
      {{"c", {8080, 8443}, "127.0.0.1"}, {}, {{"127.0.0.1", 8080}, {"127.0.0.1", 8443}}, ""},
      {{"c", {8080, 8443}}, {}, {{std::nullopt, 8080}, {std::nullopt, 8443}}, ""},
      {{"c", {443, 80, 443}}, offered, {{std::nullopt, 443}, {std::nullopt, 80}, {std::nullopt, 443}}, ""},
      {{"c", {}}, offered, {}, "tunnel create requires --all or at least one --host-port"},
      {{"c", {1}, "10.0.0.1", true}, offered, {{"127.0.0.1", 8080}, {"::1", 9090}}, ""},
      {{"c", {}, std::nullopt, true}, none_eligible, {}, "tunnel create --all found no eligible targets"},
      {{"c", {}, std::nullopt, true}, {}, {}, "tunnel create --all found no eligible targets"},
  };
  for (const auto& c : cases) {
    auto chosen = choose_selectors(c.command, c.targets);
    if (c.failure.empty()) {
      ASSERT_TRUE(chosen) << error::describe(chosen.error());
      EXPECT_EQ(*chosen, c.selectors);
    } else {
      ASSERT_FALSE(chosen);
      EXPECT_EQ(error::code(chosen.error()), "other_error");
      EXPECT_EQ(error::describe(chosen.error()), c.failure);
    }
  }
}

// Each column is as wide as its longest cell or header, counted in characters, so the twelve
// two-byte é letters take twelve columns. Columns are separated by two spaces, the last column
// keeps its trailing padding, rows are joined by newlines with none at the end, and an empty list
// renders as (empty). A missing container name falls back to the container id and a missing pid
// shows as -.
TEST(TunnelTables, ColumnsFitTheLongestCellCountedInCharacters) {
  const ipc::TunnelInfo web{"i1", "LOCALHOST", "abc", "web", "127.0.0.1", 8080, 80,
                            "https://quiet-river.trycloudflare.com", 4242, "t", true};
  const ipc::TunnelInfo recovered{"i2", "nas", "0123456789abcdef", std::nullopt, "0.0.0.0", 18080, 8080,
                                  "https://b.trycloudflare.com", std::nullopt, "t", false};
  EXPECT_EQ(render_tunnels({web, recovered}),
            "HOST       CONTAINER         BIND       HOST PORT  CONTAINER PORT  URL                                    PID   MANAGED\n"
            "---------  ----------------  ---------  ---------  --------------  -------------------------------------  ----  -------\n"
            "LOCALHOST  web               127.0.0.1  8080       80              https://quiet-river.trycloudflare.com  4242  true   \n"
            "nas        0123456789abcdef  0.0.0.0    18080      8080            https://b.trycloudflare.com            -     false  ");
  const ipc::TunnelInfo accented{"i3", "h", "c", "éééééééééééé", "127.0.0.1", 1, 2, "u", std::nullopt, "t", true};
  EXPECT_EQ(render_tunnels({accented}),
            "HOST  CONTAINER     BIND       HOST PORT  CONTAINER PORT  URL  PID  MANAGED\n"
            "----  ------------  ---------  ---------  --------------  ---  ---  -------\n"
            "h     éééééééééééé  127.0.0.1  1          2               u    -    true   ");
  EXPECT_EQ(render_tunnels({}), "(empty)");

  // The status follows the reason alone, whatever "eligible" says.
  const std::vector<ipc::TunnelTarget> targets = {
      {"LOCALHOST", "abc", "web", "127.0.0.1", 8080, 80, "tcp", true, std::nullopt},
      {"LOCALHOST", "abc", "web", "", 0, 53, "udp", true, ipc::TunnelIneligibleReason::MissingHostPort},
      {"LOCALHOST", "abc", "web", "0.0.0.0", 9090, 90, "tcp", false, std::nullopt},
  };
  // With no reason the status reads eligible; otherwise it is the reason's enum name in its
  // capitalised form, not the camelCase wire spelling, and the status column widens to fit it.
  EXPECT_EQ(render_targets(targets),
            "HOST       CONTAINER  BIND       HOST PORT  CONTAINER PORT  PROTO  STATUS         \n"
            "---------  ---------  ---------  ---------  --------------  -----  ---------------\n"
            "LOCALHOST  web        127.0.0.1  8080       80              tcp    eligible       \n"
            "LOCALHOST  web                   0          53              udp    MissingHostPort\n"
            "LOCALHOST  web        0.0.0.0    9090       90              tcp    eligible       ");
  EXPECT_EQ(render_targets({}), "(empty)");

  const std::pair<ipc::TunnelIneligibleReason, const char*> names[] = {
      {ipc::TunnelIneligibleReason::Udp, "Udp"},
      {ipc::TunnelIneligibleReason::NonLoopbackBindIp, "NonLoopbackBindIp"},
      {ipc::TunnelIneligibleReason::RemoteDockerHost, "RemoteDockerHost"},
      {ipc::TunnelIneligibleReason::NonLoopbackTcpDockerHost, "NonLoopbackTcpDockerHost"},
      {ipc::TunnelIneligibleReason::WslUnsupportedInDaemon, "WslUnsupportedInDaemon"},
      {ipc::TunnelIneligibleReason::WslPortUnreachable, "WslPortUnreachable"},
      {ipc::TunnelIneligibleReason::ContainerNotRunning, "ContainerNotRunning"},
  };
  // target_row returns a row's cells with the status last; this checks the name for every reason
  // that the table above does not show.
  for (const auto& [reason, name] : names) {
    EXPECT_EQ(target_row({"h", "c", std::nullopt, "", 1, 1, "tcp", false, reason}).back(), name);
  }
}

// Parses one raw line into an envelope for payload type T; every case line here is expected to
// read, and a failure is reported with the reader's own message.
template <class T>
client::Envelope<T> frame(const std::string& line) {
  auto parsed = client::parse_frame_line<T>(line);
  EXPECT_TRUE(parsed) << line << ": " << (parsed ? "" : parsed.error());
  return *parsed;
}

// Shared by the create and install frame tests: the raw line, whether the JSON handler is used,
// and the exact stdout expected.
struct FrameCase {
  std::string line;
  bool json_output;
  std::string out;
  std::string failure;  // empty: the handler reads on
};

// An active frame that lists managed first and the type tag last, so the JSON handler can be seen
// writing it back in the record's own order; containerName is null, so the plain row falls back to
// the container id abc.
const std::string kActive =
    R"({"seq":3,"type":"data","payload":{"tunnel":{"managed":true,"id":"i","hostId":"LOCALHOST","containerId":"abc",)"
    R"("containerName":null,"hostIp":"127.0.0.1","hostPort":8080,"containerPort":80,)"
    R"("url":"https://quiet-river.trycloudflare.com","pid":4242,"createdAt":"t"},"type":"active"}})";

// Plain mode prints only active and alreadyActive frames, each as one row of host, container,
// bind, host port, container port, url, pid or - and managed, separated by two spaces with no
// column alignment; other data frames, heartbeats, dropped frames and the end frame print nothing.
// JSON mode prints every frame with its envelope as one line in the records' key order and leaves
// out a null payload. An error frame fails with stream_error, after being echoed in JSON mode.
TEST(TunnelCreateFrames, PlainShowsOneRowPerTunnelAndJsonEchoesEveryFrame) {
  const std::string row = "LOCALHOST  abc  127.0.0.1  8080  80  https://quiet-river.trycloudflare.com  4242  true\n";
  const std::string already =
      R"({"seq":4,"type":"data","payload":{"type":"alreadyActive","tunnel":{"id":"i","hostId":"nas","containerId":"abc",)"
      R"("containerName":"web","hostIp":"0.0.0.0","hostPort":1,"containerPort":2,"url":"u","createdAt":"t","managed":false}}})";
  const std::string error_frame = R"({"seq":6,"type":"error","payload":{"code":"tunnel_failed","message":"no address"}})";
  const FrameCase cases[] = {
      {R"({"seq":0,"type":"data","payload":{"type":"resolvingTargets","count":2}})", false, "", ""},
      {R"({"seq":1,"type":"data","payload":{"type":"installingCloudflared"}})", false, "", ""},
      {R"({"seq":2,"type":"data","payload":{"type":"starting","hostId":"h","hostIp":"127.0.0.1","hostPort":8080,"containerPort":80}})",
       false, "", ""},
      {kActive, false, row, ""},
      {already, false, "nas  web  0.0.0.0  1  2  u  -  false\n", ""},
      {R"({"seq":5,"type":"data","payload":{"type":"completed","activeCount":2}})", false, "", ""},
      {R"({"seq":5,"type":"heartbeat"})", false, "", ""},
      {R"({"seq":5,"type":"dropped","payload":{"count":2}})", false, "", ""},
      {R"({"seq":7,"type":"end"})", false, "", ""},
      {error_frame, false, "", "stream ended with error: code=tunnel_failed message=no address"},
      // Written back in the records' own order, whatever order the daemon used.
      {kActive, true,
       R"({"seq":3,"type":"data","payload":{"type":"active","tunnel":{"id":"i","hostId":"LOCALHOST","containerId":"abc",)"
       R"("containerName":null,"hostIp":"127.0.0.1","hostPort":8080,"containerPort":80,)"
       R"("url":"https://quiet-river.trycloudflare.com","pid":4242,"createdAt":"t","managed":true}}})"
       "\n",
       ""},
      {R"({"type":"data","seq":0,"payload":{"count":2,"type":"resolvingTargets"}})", true,
       "{\"seq\":0,\"type\":\"data\",\"payload\":{\"type\":\"resolvingTargets\",\"count\":2}}\n", ""},
      {R"({"seq":5,"type":"heartbeat","payload":null})", true, "{\"seq\":5,\"type\":\"heartbeat\"}\n", ""},
      {R"({"seq":7,"type":"end"})", true, "{\"seq\":7,\"type\":\"end\"}\n", ""},
      {error_frame, true, error_frame + "\n", "stream ended with error: code=tunnel_failed message=no address"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    output::Output output(out, err);
    auto frame_read = frame<ipc::TunnelCreateProgress>(c.line);
    auto verdict = c.json_output ? handle_create_frame_json(output, frame_read)
                                 : handle_create_frame_plain(output, frame_read);
    EXPECT_EQ(out.str(), c.out) << c.line;
    // Neither handler writes to stderr, not even for progress frames.
    EXPECT_EQ(err.str(), "") << c.line;
    if (c.failure.empty()) {
      ASSERT_TRUE(verdict) << c.line;
      EXPECT_FALSE(*verdict) << "no handler stops the stream early: " << c.line;
    } else {
      ASSERT_FALSE(verdict) << c.line;
      EXPECT_EQ(error::code(verdict.error()), "stream_error");
      EXPECT_EQ(error::describe(verdict.error()), c.failure);
    }
  }
}

// Unlike the create handler, plain install mode prints a line on stdout for each step; bytes/total
// appears only when total is a number, and the u64 maximum prints in full. Stray keys are skipped
// on data records and on dropped frames, so a dropped frame is written back in JSON mode with only
// its count.
TEST(TunnelInstallFrames, PlainLinesNameEachStep) {
  const std::string failed = R"({"seq":9,"type":"error","payload":{"code":"checksum_mismatch","message":"bad sum"}})";
  const FrameCase cases[] = {
      {R"({"seq":0,"type":"data","payload":{"type":"resolvingRelease"}})", false, "resolving cloudflared release\n", ""},
      {R"({"seq":1,"type":"data","payload":{"type":"downloading","bytes":1024,"total":4096}})", false,
       "downloading cloudflared 1024/4096 bytes\n", ""},
      {R"({"seq":1,"type":"data","payload":{"type":"downloading","bytes":1024,"total":null}})", false,
       "downloading cloudflared 1024 bytes\n", ""},
      {R"({"seq":1,"type":"data","payload":{"type":"downloading","bytes":18446744073709551615}})", false,
       "downloading cloudflared 18446744073709551615 bytes\n", ""},
      {R"({"seq":2,"type":"data","payload":{"type":"verifying"}})", false, "verifying cloudflared checksum\n", ""},
      {R"({"seq":3,"type":"data","payload":{"type":"extracting","bytes":3}})", false, "extracting cloudflared\n", ""},
      {R"({"seq":4,"type":"data","payload":{"type":"completed","binaryPath":"/d/bin/cloudflared"}})", false,
       "installed /d/bin/cloudflared\n", ""},
      {R"({"seq":4,"type":"data","payload":{"type":"completed","binaryPath":"/d/bin/cloudflared","version":"2024.4.1"}})",
       false, "installed /d/bin/cloudflared (2024.4.1)\n", ""},
      {R"({"seq":5,"type":"heartbeat"})", false, "", ""},
      {R"({"seq":5,"type":"end"})", false, "", ""},
      {failed, false, "", "stream ended with error: code=checksum_mismatch message=bad sum"},
      {R"({"seq":1,"type":"data","payload":{"total":4096,"type":"downloading","bytes":1}})", true,
       "{\"seq\":1,\"type\":\"data\",\"payload\":{\"type\":\"downloading\",\"bytes\":1,\"total\":4096}}\n", ""},
      {R"({"seq":5,"type":"dropped","payload":{"count":1,"x":2}})", true,
       "{\"seq\":5,\"type\":\"dropped\",\"payload\":{\"count\":1}}\n", ""},
      {failed, true, failed + "\n", "stream ended with error: code=checksum_mismatch message=bad sum"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    output::Output output(out, err);
    auto frame_read = frame<ipc::TunnelInstallProgress>(c.line);
    auto verdict = c.json_output ? handle_install_frame_json(output, frame_read)
                                 : handle_install_frame_plain(output, frame_read);
    EXPECT_EQ(out.str(), c.out) << c.line;
    if (c.failure.empty()) {
      ASSERT_TRUE(verdict) << c.line;
      EXPECT_FALSE(*verdict) << c.line;
    } else {
      ASSERT_FALSE(verdict) << c.line;
      EXPECT_EQ(error::describe(verdict.error()), c.failure);
    }
  }
}

// What each sub-command sends, seen from the daemon's side, and what it prints of the answer.
class TunnelCommands : public ::testing::Test {
 protected:
  // Writes the recording daemon's discovery file into the environment's data directory before any
  // test body runs, so the commands run below reach this daemon without being given an address.
  TunnelCommands() { daemon_.write_discovery(environment_.data_dir()); }

  // Clears both captured streams first, so out_ and err_ hold only the output of this one command.
  Result run_command(TunnelSubcommand command, Host host, bool yes, bool pretty) {
    out_.str("");
    err_.str("");
    output::Output output(out_, err_);
    return run(output, std::move(command), std::move(host), yes, pretty);
  }

  // Declared before daemon_, so the environment is built first and destroyed last.
  ClientEnvironment environment_;
  RecordingDaemon daemon_;
  std::ostringstream out_, err_;
};

// Each single call posts confirm false and the command's params to /v1/call/<name> and prints the
// raw answer plus a newline. The x-kestrelyn-host header carries the effective host, the given one
// or else LOCALHOST, for targets, for list without allHosts, and for both close calls; status and
// list with allHosts send no header. A close without a bind IP sends hostIp as null.
TEST_F(TunnelCommands, SingleCallsSendTheirBodiesAndTheEffectiveHost) {
  const std::string status = R"({"binaryPath":"/d/bin/cloudflared","installed":true,"platformAsset":"a","version":null})";
  daemon_.answer("/v1/call/tunnel_status", 200, status);
  daemon_.answer("/v1/call/tunnel_targets", 200, "[]");
  daemon_.answer("/v1/call/tunnel_list", 200, "[]");
  daemon_.answer("/v1/call/tunnel_close", 200, "null");
  daemon_.answer("/v1/call/tunnel_close_container", 200, "null");

  struct Case {
    TunnelSubcommand command;
    Host host;
    std::string target;
    std::string body;
    std::optional<std::string> host_header;
    std::string out;
  };
  const Case cases[] = {
      {TunnelStatusCommand{}, "nas", "/v1/call/tunnel_status", R"({"confirm":false,"params":{}})", std::nullopt,
       status + "\n"},
      {TunnelTargetsCommand{"web"}, "nas", "/v1/call/tunnel_targets", R"({"confirm":false,"params":{"containerId":"web"}})",
       "nas", "[]\n"},
      {TunnelTargetsCommand{"web"}, std::nullopt, "/v1/call/tunnel_targets",
       R"({"confirm":false,"params":{"containerId":"web"}})", "LOCALHOST", "[]\n"},
      {TunnelListCommand{true}, "nas", "/v1/call/tunnel_list", R"({"confirm":false,"params":{"allHosts":true}})",
       std::nullopt, "[]\n"},
      {TunnelListCommand{false}, "nas", "/v1/call/tunnel_list", R"({"confirm":false,"params":{"allHosts":false}})", "nas",
       "[]\n"},
      {TunnelCloseCommand{"web", 8080, std::nullopt}, "nas", "/v1/call/tunnel_close",
       R"({"confirm":false,"params":{"containerId":"web","hostIp":null,"hostPort":8080}})", "nas", "null\n"},
      {TunnelCloseCommand{"web", 65535, "127.0.0.1"}, std::nullopt, "/v1/call/tunnel_close",
       R"({"confirm":false,"params":{"containerId":"web","hostIp":"127.0.0.1","hostPort":65535}})", "LOCALHOST",
       "null\n"},
      {TunnelCloseContainerCommand{"web"}, "nas", "/v1/call/tunnel_close_container",
       R"({"confirm":false,"params":{"containerId":"web"}})", "nas", "null\n"},
  };
  for (const auto& c : cases) {
    auto result = run_command(c.command, c.host, false, false);
    ASSERT_TRUE(result) << c.target << ": " << error::describe(result.error());
    EXPECT_EQ(out_.str(), c.out) << c.target;
    auto calls = daemon_.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().target, c.target);
    EXPECT_EQ(calls.back().body, c.body) << c.target;
    EXPECT_EQ(calls.back().header("x-kestrelyn-host"), c.host_header) << c.target;
  }
  // Exactly one recorded call per case, so no command made a call besides the one checked.
  EXPECT_EQ(daemon_.calls().size(), std::size(cases));

  // KESTRELYN_HOST stands in for --host, and --all-hosts still sends none.
  environment_.set("KESTRELYN_HOST", "from-env");
  ASSERT_TRUE(run_command(TunnelListCommand{false}, std::nullopt, false, false));
  EXPECT_EQ(daemon_.calls().back().header("x-kestrelyn-host"), "from-env");
  ASSERT_TRUE(run_command(TunnelListCommand{true}, std::nullopt, false, false));
  EXPECT_EQ(daemon_.calls().back().header("x-kestrelyn-host"), std::nullopt);
}

// With pretty set, TunnelStatusCommand{true} still prints the answer exactly as received, while
// TunnelStatusCommand{false} prints it through print_value's pretty form. A list answer is read
// and rendered as the tunnel table, and an empty target list prints (empty).
TEST_F(TunnelCommands, PrettyOutputOfEachCall) {
  const std::string status = R"({"binaryPath":"/d/bin/cloudflared","installed":true,"platformAsset":"a","version":null})";
  daemon_.answer("/v1/call/tunnel_status", 200, status);
  daemon_.answer("/v1/call/tunnel_list", 200, "[" + tunnel_json("containerName", nullptr).dump() + "]");
  daemon_.answer("/v1/call/tunnel_targets", 200, "[]");

  ASSERT_TRUE(run_command(TunnelStatusCommand{true}, std::nullopt, false, true));
  EXPECT_EQ(out_.str(), status + "\n");
  ASSERT_TRUE(run_command(TunnelStatusCommand{false}, std::nullopt, false, true));
  std::ostringstream expected, unused;
  output::Output pretty(expected, unused);
  pretty.print_value(json::parse(status), true);
  EXPECT_EQ(out_.str(), expected.str());
  EXPECT_NE(out_.str(), status + "\n");

  // Here the rendered table ends with a newline, which render_tunnels on its own does not write.
  ASSERT_TRUE(run_command(TunnelListCommand{false}, std::nullopt, false, true));
  EXPECT_EQ(out_.str(),
            "HOST       CONTAINER  BIND       HOST PORT  CONTAINER PORT  URL                                    PID   MANAGED\n"
            "---------  ---------  ---------  ---------  --------------  -------------------------------------  ----  -------\n"
            "LOCALHOST  abc        127.0.0.1  8080       80              https://quiet-river.trycloudflare.com  4242  true   \n");
  ASSERT_TRUE(run_command(TunnelTargetsCommand{"web"}, std::nullopt, false, true));
  EXPECT_EQ(out_.str(), "(empty)\n");

  // Only --pretty reads the answer; without it even a malformed one is printed as received.
  daemon_.answer("/v1/call/tunnel_list", 200, R"({"not":"a list"})");
  ASSERT_TRUE(run_command(TunnelListCommand{false}, std::nullopt, false, false));
  EXPECT_EQ(out_.str(), "{\"not\":\"a list\"}\n");
  auto refused = run_command(TunnelListCommand{false}, std::nullopt, false, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(error::code(refused.error()), "json_error");
  EXPECT_EQ(error::describe(refused.error()), "invalid type: map, expected a sequence");
  // A refused answer prints nothing, since out_ was cleared and the table is never reached.
  EXPECT_EQ(out_.str(), "");
}

// create checks --yes before anything else, then reaches the daemon before checking ports. With
// --all it first asks tunnel_targets for the container's targets, and a list with no eligible
// entry, or one that does not read, ends the command before any create call.
TEST_F(TunnelCommands, CreateIsRefusedBeforeAnythingIsSent) {
  auto refused = run_command(TunnelCreateCommand{"web", {8080}}, std::nullopt, false, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(error::describe(refused.error()), "tunnel create requires --yes");
  // Not even the daemon's presence was checked.
  EXPECT_EQ(daemon_.ping_count(), 0u);

  auto no_ports = run_command(TunnelCreateCommand{"web"}, std::nullopt, true, false);
  ASSERT_FALSE(no_ports);
  EXPECT_EQ(error::describe(no_ports.error()), "tunnel create requires --all or at least one --host-port");
  // The port check comes after the daemon is pinged, but still before any call is recorded.
  EXPECT_GE(daemon_.ping_count(), 1u);

  daemon_.answer("/v1/call/tunnel_targets", 200,
                 json::array({target_json("0.0.0.0", 5353, false, "udp")}).dump());
  TunnelCreateCommand all{"web"};
  all.all = true;
  auto none = run_command(all, "nas", true, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(error::describe(none.error()), "tunnel create --all found no eligible targets");

  daemon_.answer("/v1/call/tunnel_targets", 200, "[5]");
  auto unreadable = run_command(all, "nas", true, false);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(error::code(unreadable.error()), "json_error");

  // Only the two --all runs made calls, both for targets, each with confirm false and the given
  // host in the header.
  auto calls = daemon_.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.target, "/v1/call/tunnel_targets");
    EXPECT_EQ(call.body, R"({"confirm":false,"params":{"containerId":"web"}})");
    EXPECT_EQ(call.header("x-kestrelyn-host"), "nas");
  }
  EXPECT_EQ(out_.str(), "");
}

// A port-based create streams from /v1/tunnel/create:stream with confirm true and one target per
// port under the given bind IP, and plain output shows only the active row. An --all create first
// reads the targets under the effective host, then sends one target per eligible entry under the
// same header; the fifth member set to true appears as installIfMissing true in the body.
TEST_F(TunnelCommands, CreateFollowsTheStreamConfirmed) {
  const std::string frames = R"({"seq":0,"type":"data","payload":{"type":"resolvingTargets","count":2}})"
                             "\n" R"({"seq":1,"type":"data","payload":{"type":"starting","hostId":"nas",)"
                             R"("hostIp":"127.0.0.1","hostPort":8080,"containerPort":80}})"
                             "\n" +
                             kActive + "\n" +
                             R"({"seq":4,"type":"data","payload":{"type":"completed","activeCount":1}})"
                             "\n" R"({"seq":5,"type":"end"})"
                             "\n";
  daemon_.answer("/v1/tunnel/create:stream", 200, frames);
  TunnelCreateCommand ports{"web", {8080, 8443}, "127.0.0.1"};
  auto created = run_command(ports, "nas", true, false);
  ASSERT_TRUE(created) << error::describe(created.error());
  EXPECT_EQ(out_.str(), "LOCALHOST  abc  127.0.0.1  8080  80  https://quiet-river.trycloudflare.com  4242  true\n");

  daemon_.answer("/v1/call/tunnel_targets", 200,
                 json::array({target_json("127.0.0.1", 8080, true, std::nullopt),
                              target_json("0.0.0.0", 5353, false, "udp"), target_json("::1", 9090, true, std::nullopt)})
                     .dump());
  // The port 1 is ignored, because --all takes its targets from the daemon's list.
  TunnelCreateCommand all{"web", {1}, std::nullopt, true, true, true};
  auto every = run_command(all, std::nullopt, true, false);
  ASSERT_TRUE(every) << error::describe(every.error());
  // --json echoes every frame in the records' order.
  const std::string echoed = out_.str();
  // Five frames give five lines, since the JSON handler echoes data and end frames alike.
  EXPECT_EQ(std::count(echoed.begin(), echoed.end(), '\n'), 5);
  EXPECT_TRUE(echoed.starts_with(
      "{\"seq\":0,\"type\":\"data\",\"payload\":{\"type\":\"resolvingTargets\",\"count\":2}}\n"))
      << echoed;

  auto calls = daemon_.calls();
  // Three calls in order: the port-based create, then the --all run's targets lookup and its
  // create.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].target, "/v1/tunnel/create:stream");
  EXPECT_EQ(calls[0].header("x-kestrelyn-host"), "nas");
  EXPECT_EQ(calls[0].body,
            R"({"confirm":true,"params":{"containerId":"web","installIfMissing":false,"targets":[)"
            R"({"hostIp":"127.0.0.1","hostPort":8080},{"hostIp":"127.0.0.1","hostPort":8443}]}})");
  EXPECT_EQ(calls[1].target, "/v1/call/tunnel_targets");
  EXPECT_EQ(calls[1].header("x-kestrelyn-host"), "LOCALHOST");
  EXPECT_EQ(calls[2].target, "/v1/tunnel/create:stream");
  EXPECT_EQ(calls[2].header("x-kestrelyn-host"), "LOCALHOST");
  EXPECT_EQ(calls[2].body,
            R"({"confirm":true,"params":{"containerId":"web","installIfMissing":true,"targets":[)"
            R"({"hostIp":"127.0.0.1","hostPort":8080},{"hostIp":"::1","hostPort":9090}]}})");

  // An error frame under --json is printed, then fails the command.
  const std::string failed = R"({"seq":1,"type":"error","payload":{"code":"other_error","message":"no address"}})";
  // The stream is cut to its first frame followed by an error frame, with no end frame.
  daemon_.answer("/v1/tunnel/create:stream", 200, frames.substr(0, frames.find('\n') + 1) + failed + "\n");
  TunnelCreateCommand json_ports{"web", {8080}, std::nullopt, false, false, true};
  auto broken = run_command(json_ports, std::nullopt, true, false);
  ASSERT_FALSE(broken);
  EXPECT_EQ(error::code(broken.error()), "stream_error");
  EXPECT_EQ(error::exit_code(broken.error()), 1);
  // Both frames are echoed before the error frame fails the command, which exits with code 1.
  EXPECT_EQ(out_.str(), frames.substr(0, frames.find('\n') + 1) + failed + "\n");
}

// install posts confirm false with empty params to /v1/tunnel/install:stream and sends no host
// header even when a host is given. Plain output prints each step and skips the heartbeat and end
// frames, and a null version prints no version in parentheses.
TEST_F(TunnelCommands, InstallFollowsItsStreamWithoutAHost) {
  daemon_.answer("/v1/tunnel/install:stream", 200,
                 R"({"seq":0,"type":"data","payload":{"type":"resolvingRelease"}})"
                 "\n" R"({"seq":1,"type":"data","payload":{"type":"downloading","bytes":1024,"total":4096}})"
                 "\n" R"({"seq":2,"type":"heartbeat"})"
                 "\n" R"({"seq":3,"type":"data","payload":{"type":"completed","binaryPath":"/d/bin/cloudflared","version":null}})"
                 "\n" R"({"seq":4,"type":"end"})"
                 "\n");
  auto installed = run_command(TunnelInstallCommand{false}, "nas", false, false);
  ASSERT_TRUE(installed) << error::describe(installed.error());
  EXPECT_EQ(out_.str(),
            "resolving cloudflared release\ndownloading cloudflared 1024/4096 bytes\ninstalled /d/bin/cloudflared\n");
  auto calls = daemon_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target, "/v1/tunnel/install:stream");
  EXPECT_EQ(calls[0].body, R"({"confirm":false,"params":{}})");
  EXPECT_EQ(calls[0].header("x-kestrelyn-host"), std::nullopt);

  // A body that stops before its end frame means the daemon went away.
  daemon_.answer("/v1/tunnel/install:stream", 200, R"({"seq":0,"type":"data","payload":{"type":"verifying"}})" "\n");
  // With the flag set, the verifying frame is echoed as JSON before the missing end frame turns
  // the run into an io_error.
  auto cut = run_command(TunnelInstallCommand{true}, std::nullopt, false, false);
  ASSERT_FALSE(cut);
  EXPECT_EQ(error::code(cut.error()), "io_error");
  EXPECT_EQ(out_.str(), "{\"seq\":0,\"type\":\"data\",\"payload\":{\"type\":\"verifying\"}}\n");
}

}  // namespace
}  // namespace kestrelyn::cli::commands::tunnel
