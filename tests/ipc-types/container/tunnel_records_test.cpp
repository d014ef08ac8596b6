/*
 * Pins the JSON reading and writing of the tunnel records. It covers the request parameters, the
 * answer records `TunnelInfo`, `TunnelTarget` and `CloudflaredStatus`, and the two tagged progress
 * unions for creating a tunnel and installing its helper tool. The answers are written through
 * `to_tree` with sorted keys and nulls for unknown values, while the progress frames go through
 * `to_compact` with the `type` tag first and the fields in declaration order. Reading accepts keys
 * in any order, skips unknown keys and enforces required fields. The last test ties each
 * `TunnelIneligibleReason` diagnostic name to its wire string.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/container/cloudflared_status.hpp"
#include "ipc-types/container/tunnel_create_progress.hpp"
#include "ipc-types/container/tunnel_info.hpp"
#include "ipc-types/container/tunnel_install_progress.hpp"
#include "ipc-types/container/tunnel_params.hpp"
#include "ipc-types/container/tunnel_target.hpp"
#include "tests/support/record_cases.hpp"

namespace ipc = kestrelyn::ipc;
using kestrelyn::test::fails;
using kestrelyn::test::reads;

namespace {

// One fixed `TunnelInfo` serves as both the expected record and the input to write, keeping the
// read, write and progress tests in step.
ipc::TunnelInfo sample_tunnel() {
  // The positional order is id, hostId, containerId, containerName, hostIp, hostPort,
  // containerPort, url, pid, createdAt, managed. containerName and pid are left empty so that
  // their null output is covered.
  return {"LOCALHOST:abc:127.0.0.1:8080", "LOCALHOST", "abc", std::nullopt, "127.0.0.1", 8080, 80,
          "https://quiet-river.trycloudflare.com", std::nullopt, "2024-05-01T10:00:00Z", true};
}

}  // namespace

// `installIfMissing` has no default, so leaving it out fails even though `targets` may be an empty
// array.
TEST(TunnelRecords, ReadParameters) {
  // In a target selector, `hostIp` is nullable but positional, so `[8080]` is read with 8080 as
  // the host IP and fails as a non-string. A record with no fields reads from any object, ignoring
  // its keys, but from an array only when that array is empty.
  kestrelyn::test::run_cases({
      reads(R"({"containerId":"abc","targets":[{"hostIp":null,"hostPort":8080},{"hostIp":"127.0.0.1","hostPort":9090}],"installIfMissing":true})",
            ipc::TunnelCreateParams{"abc", {{std::nullopt, 8080}, {"127.0.0.1", 9090}}, true}),
      // No defaults: whether to download a tool is the caller's to say.
      fails<ipc::TunnelCreateParams>(R"({"containerId":"abc","targets":[]})",
                                     "missing field `installIfMissing`"),
      reads(R"([null,8080])", ipc::TunnelTargetSelector{std::nullopt, 8080}),
      fails<ipc::TunnelTargetSelector>(
          R"([null])", "invalid length 1, expected struct TunnelTargetSelector with 2 elements"),
      fails<ipc::TunnelTargetSelector>(R"([8080])", "invalid type: integer `8080`, expected a string"),
      fails<ipc::TunnelTargetSelector>(R"({"hostPort":70000})",
                                       "invalid value: integer `70000`, expected u16"),
      fails<ipc::TunnelTargetSelector>(R"({"hostPort":-1})", "invalid value: integer `-1`, expected u16"),
      reads(R"(["abc",null,8080])", ipc::TunnelCloseParams{"abc", std::nullopt, 8080}),
      fails<ipc::TunnelCloseParams>(
          R"(["abc"])", "invalid length 1, expected struct TunnelCloseParams with 3 elements"),
      reads(R"({"containerId":"abc"})", ipc::TunnelCloseContainerParams{"abc"}),
      reads(R"({"containerId":"abc"})", ipc::TunnelTargetsParams{"abc"}),
      reads(R"({"allHosts":false})", ipc::TunnelListParams{false}),
      fails<ipc::TunnelListParams>(R"({})", "missing field `allHosts`"),
      // Records with an empty field list read from any object and from [] only.
      reads(R"({})", ipc::TunnelInstallParams{}),
      reads(R"({"anything":[1,2]})", ipc::TunnelInstallParams{}),
      reads(R"([])", ipc::TunnelStatusParams{}),
      fails<ipc::TunnelStatusParams>(R"([1])", "invalid length 1, expected fewer elements in array"),
  });
  // A fieldless record writes an empty object, never an empty array.
  EXPECT_EQ(ipc::to_compact(ipc::TunnelStatusParams{}), "{}");
  EXPECT_EQ(ipc::to_compact(ipc::TunnelCloseParams{"abc", std::nullopt, 8080}),
            R"({"containerId":"abc","hostIp":null,"hostPort":8080})");
}

// Answer records carry every key; an absent optional such as pid or version is written as null
// rather than dropped.
TEST(TunnelRecords, AnswersWriteNullForUnknownValuesAndSortKeys) {
  EXPECT_EQ(ipc::to_tree(sample_tunnel()).dump(),
            R"({"containerId":"abc","containerName":null,"containerPort":80,)"
            R"("createdAt":"2024-05-01T10:00:00Z","hostId":"LOCALHOST","hostIp":"127.0.0.1",)"
            R"("hostPort":8080,"id":"LOCALHOST:abc:127.0.0.1:8080","managed":true,"pid":null,)"
            R"("url":"https://quiet-river.trycloudflare.com"})");
  // The reason is written under its camelCase wire name, here "udp", not the C++ enumerator name.
  EXPECT_EQ(ipc::to_tree(ipc::TunnelTarget{"LOCALHOST", "abc", "web", "0.0.0.0", 5353, 53, "udp",
                                           false, ipc::TunnelIneligibleReason::Udp})
                .dump(),
            R"({"containerId":"abc","containerName":"web","containerPort":53,"eligible":false,)"
            R"("hostId":"LOCALHOST","hostIp":"0.0.0.0","hostPort":5353,"ineligibleReason":"udp",)"
            R"("protocol":"udp"})");
  EXPECT_EQ(ipc::to_tree(ipc::CloudflaredStatus{false, "/d/bin/cloudflared", std::nullopt,
                                                "cloudflared-darwin-amd64.tgz"})
                .dump(),
            R"({"binaryPath":"/d/bin/cloudflared","installed":false,)"
            R"("platformAsset":"cloudflared-darwin-amd64.tgz","version":null})");
}

// A tree written for an answer reads back into an equal record, so writer and reader agree on
// every field.
TEST(TunnelRecords, ClientReadsAnswers) {
  ipc::Json without_managed = ipc::to_tree(sample_tunnel());
  // Dropping only `managed` shows that the trailing boolean is required on read, with no default.
  without_managed.erase("managed");
  // Enum reads are case-sensitive: "Udp" is not "udp", and the error lists all eight wire names in
  // declaration order. A boolean where the enum belongs fails with a type error, not an
  // unknown-variant error.
  kestrelyn::test::run_cases({
      reads(ipc::to_tree(sample_tunnel()).dump(), sample_tunnel()),
      fails<ipc::TunnelInfo>(without_managed.dump(), "missing field `managed`"),
      fails<ipc::TunnelInfo>(R"({"hostId":"h"})", "missing field `id`"),
      fails<ipc::TunnelInfo>(R"(["i","h","c",null,"127.0.0.1",1,2,"u",null,"t"])",
                             "invalid length 10, expected struct TunnelInfo with 11 elements"),
      fails<ipc::TunnelTarget>(
          R"({"hostId":"h","containerId":"c","hostIp":"","hostPort":1,"containerPort":1,"protocol":"tcp","eligible":false,"ineligibleReason":"Udp"})",
          "unknown variant `Udp`, expected one of `udp`, `missingHostPort`, `nonLoopbackBindIp`, "
          "`remoteDockerHost`, `nonLoopbackTcpDockerHost`, `wslUnsupportedInDaemon`, "
          "`wslPortUnreachable`, `containerNotRunning`"),
      fails<ipc::TunnelTarget>(
          R"({"hostId":"h","containerId":"c","hostIp":"","hostPort":1,"containerPort":1,"protocol":"tcp","eligible":false,"ineligibleReason":true})",
          "invalid type: boolean `true`, expected string or map"),
  });
}

// Every expected string starts with the tag, then lists fields in declaration order; a nested
// `TunnelInfo` keeps declaration order too, unlike the sorted answer tree.
TEST(TunnelRecords, ProgressFramesKeepDeclarationOrder) {
  struct Row {
    std::string written;
    std::string expected;
  };
  // `downloading` writes `total` as null when unknown rather than omitting it.
  const std::vector<Row> rows = {
      {ipc::to_compact(ipc::TunnelCreateProgress{ipc::TunnelCreateResolvingTargets{2}}),
       R"({"type":"resolvingTargets","count":2})"},
      {ipc::to_compact(ipc::TunnelCreateProgress{ipc::TunnelCreateInstallingCloudflared{}}),
       R"({"type":"installingCloudflared"})"},
      {ipc::to_compact(ipc::TunnelCreateProgress{
           ipc::TunnelCreateStarting{"LOCALHOST", "127.0.0.1", 8080, 80}}),
       R"({"type":"starting","hostId":"LOCALHOST","hostIp":"127.0.0.1","hostPort":8080,"containerPort":80})"},
      {ipc::to_compact(ipc::TunnelCreateProgress{ipc::TunnelCreateActive{sample_tunnel()}}),
       R"({"type":"active","tunnel":{"id":"LOCALHOST:abc:127.0.0.1:8080","hostId":"LOCALHOST",)"
       R"("containerId":"abc","containerName":null,"hostIp":"127.0.0.1","hostPort":8080,)"
       R"("containerPort":80,"url":"https://quiet-river.trycloudflare.com","pid":null,)"
       R"("createdAt":"2024-05-01T10:00:00Z","managed":true}})"},
      {ipc::to_compact(ipc::TunnelCreateProgress{ipc::TunnelCreateCompleted{1}}),
       R"({"type":"completed","activeCount":1})"},
      {ipc::to_compact(ipc::TunnelInstallProgress{ipc::TunnelInstallResolvingRelease{}}),
       R"({"type":"resolvingRelease"})"},
      {ipc::to_compact(ipc::TunnelInstallProgress{ipc::TunnelInstallDownloading{1048576, std::nullopt}}),
       R"({"type":"downloading","bytes":1048576,"total":null})"},
      {ipc::to_compact(ipc::TunnelInstallProgress{ipc::TunnelInstallVerifying{}}),
       R"({"type":"verifying"})"},
      {ipc::to_compact(ipc::TunnelInstallProgress{ipc::TunnelInstallCompleted{"/d/bin/cloudflared", "2024.4.1"}}),
       R"({"type":"completed","binaryPath":"/d/bin/cloudflared","version":"2024.4.1"})"},
  };
  // Each row compares already-written text, so a failure prints both strings side by side.
  for (const auto& row : rows) EXPECT_EQ(row.written, row.expected);
}

// Reading ignores key order, and the tag may come after the fields. An unexpected key, such as
// `count` on a variant with no fields, is skipped.
TEST(TunnelRecords, ClientReadsProgressFrames) {
  kestrelyn::test::run_cases({
      reads(R"({"hostId":"LOCALHOST","containerPort":80,"type":"starting","hostIp":"127.0.0.1","hostPort":8080})",
            ipc::TunnelCreateProgress{ipc::TunnelCreateStarting{"LOCALHOST", "127.0.0.1", 8080, 80}}),
      reads(R"({"type":"installingCloudflared","count":1})",
            ipc::TunnelCreateProgress{ipc::TunnelCreateInstallingCloudflared{}}),
      reads(R"(["completed",3])", ipc::TunnelCreateProgress{ipc::TunnelCreateCompleted{3}}),
      fails<ipc::TunnelCreateProgress>(R"({"type":"active"})", "missing field `tunnel`"),
      fails<ipc::TunnelCreateProgress>(R"({"type":"alreadyActive","tunnel":{"id":"i"}})",
                                       "missing field `hostId`"),
      fails<ipc::TunnelCreateProgress>(
          R"({"type":"tunnel"})",
          "unknown variant `tunnel`, expected one of `resolvingTargets`, `installingCloudflared`, "
          "`starting`, `active`, `alreadyActive`, `completed`"),
      fails<ipc::TunnelCreateProgress>(
          R"(["starting","LOCALHOST","127.0.0.1"])",
          "invalid length 2, expected struct variant TunnelCreateProgress::Starting with 4 elements"),
      fails<ipc::TunnelCreateProgress>(
          R"(true)", "invalid type: boolean `true`, expected internally tagged enum TunnelCreateProgress"),
      reads(R"({"type":"downloading","bytes":1024})",
            ipc::TunnelInstallProgress{ipc::TunnelInstallDownloading{1024, std::nullopt}}),
      fails<ipc::TunnelInstallProgress>(R"({"type":"downloading","total":2048})", "missing field `bytes`"),
      fails<ipc::TunnelInstallProgress>(R"({"type":"completed"})", "missing field `binaryPath`"),
      fails<ipc::TunnelInstallProgress>(
          R"({"type":"installing"})",
          "unknown variant `installing`, expected one of `resolvingRelease`, `downloading`, "
          "`verifying`, `extracting`, `completed`"),
  });
}

// Walks every enumerator and wire string pair declared for the reason enum, so a new enumerator is
// checked without editing this test.
TEST(TunnelRecords, DiagnosticNameIsTheWireStringCapitalised) {
  for (const auto& [reason, wire] : ipc::EnumDecl<ipc::TunnelIneligibleReason>::values) {
    std::string name(ipc::diagnostic_name(reason));
    // `ASSERT` stops before `name[0]` could be read on an empty string.
    ASSERT_FALSE(name.empty());
    // `tolower` is given an unsigned char because passing a negative char value is undefined.
    // Lowering only the first letter maps, for example, "RemoteDockerHost" to "remoteDockerHost".
    name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    EXPECT_EQ(name, wire);
  }
  EXPECT_EQ(ipc::diagnostic_name(ipc::TunnelIneligibleReason::RemoteDockerHost), "RemoteDockerHost");
}
