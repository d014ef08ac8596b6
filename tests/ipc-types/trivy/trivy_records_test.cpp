/*
 * Checks the Trivy IPC records: parameter bodies read from JSON trees, stream payloads
 * (TrivyScanFrame and TrivyInstallProgress) written and read back from text, status reports, and
 * published schemas. Parameter rows pin exact refusal texts through shared ReadCase tables.
 * Payload tests show each variant is written tag first with every declared key, optional ones as
 * null, and that reading that text gives back an equal value.
 */
#include <string>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/trivy/trivy_install_progress.hpp"
#include "ipc-types/trivy/trivy_params.hpp"
#include "ipc-types/trivy/trivy_scan_frame.hpp"
#include "ipc-types/trivy/trivy_status.hpp"
#include "tests/support/record_checks.hpp"

namespace ipc = kestrelyn::ipc;
using kestrelyn::test::ReadCase;
using kestrelyn::test::tree_read_error;

namespace {

// The client reads stream payloads from text.
template <class T>
std::string text_read_error(std::string_view json) {
  auto payload = ipc::from_text<T>(json);
  if (payload) return "ok";
  std::string error = payload.error();
  // Cutting at " at line " drops both line and column, so each row compares only the message.
  return error.substr(0, error.rfind(" at line "));
}

}  // namespace

TEST(TrivyRecords, ParamsReadRules) {
  const auto scan = &tree_read_error<ipc::TrivyScanParams>;
  const auto install = &tree_read_error<ipc::TrivyInstallParams>;
  // The scan array needs both slots, with null allowed for the repository; install reads from {}
  // or [null] but not from an empty array.
  const ReadCase cases[] = {
      {"scan without image", scan, R"({"dbRepository":"ghcr.io/x"})", "missing field `image`"},
      {"scan array must hold every value", scan, R"(["alpine:3"])",
       "invalid length 1, expected struct TrivyScanParams with 2 elements"},
      {"scan array with a null repository", scan, R"(["alpine:3",null])", "ok"},
      {"scan array too long", scan, R"(["alpine:3",null,1])", "invalid length 3, expected fewer elements in array"},
      {"scan from a string", scan, R"("alpine:3")", "invalid type: string \"alpine:3\", expected struct TrivyScanParams"},
      {"install from an empty object", install, "{}", "ok"},
      {"install from an empty array", install, "[]", "invalid length 0, expected struct TrivyInstallParams with 1 element"},
      {"install from a null version", install, "[null]", "ok"},
      {"install version must be text", install, R"({"version":1})", "invalid type: integer `1`, expected a string"},
      {"update takes any object", &tree_read_error<ipc::TrivyUpdateParams>, R"({"version":"v1"})", "ok"},
      {"remove takes an empty array", &tree_read_error<ipc::TrivyRemoveParams>, "[]", "ok"},
      {"status from null", &tree_read_error<ipc::TrivyStatusParams>, "null",
       "invalid type: null, expected struct TrivyStatusParams"},
      {"dir takes any object", &tree_read_error<ipc::TrivyDirParams>, R"({"x":[1]})", "ok"},
  };
  kestrelyn::test::expect_reads(cases);

  // An absent repository and an explicit null read to equal values, both disengaged.
  auto bare = ipc::from_tree<ipc::TrivyScanParams>(ipc::Json::parse(R"({"image":"alpine:3"})"));
  auto nulled = ipc::from_tree<ipc::TrivyScanParams>(ipc::Json::parse(R"({"image":"alpine:3","dbRepository":null})"));
  ASSERT_TRUE(bare && nulled);
  EXPECT_EQ(*bare, *nulled);
  EXPECT_FALSE(bare->db_repository);

  // A wrapper whose "confirm" is missing falls back to the bare record, where "params" is an
  // unknown key: the install then asks for the newest release.
  auto unwrapped = ipc::from_tree<ipc::TrivyInstallParams>(ipc::Json::parse(R"({"params":{"version":"v0.50.0"}})"));
  ASSERT_TRUE(unwrapped) << unwrapped.error();
  // The version inside "params" is never seen, so it stays empty.
  EXPECT_FALSE(unwrapped->version);
}

// Each payload is written with its tag first, and optional members left unset are written as null,
// not dropped.
TEST(TrivyRecords, PayloadsWriteTagFirstAndEveryKey) {
  const struct {
    ipc::TrivyInstallProgress item;
    const char* written;
  } install[] = {
      {{ipc::TrivyVerifying{}}, R"({"type":"verifying"})"},
      {{ipc::TrivyResolvingRelease{}}, R"({"type":"resolvingRelease"})"},
      {{ipc::TrivyDownloading{.bytes = 1024}}, R"({"type":"downloading","bytes":1024,"total":null})"},
      {{ipc::TrivyDownloading{.bytes = 1, .total = 2}}, R"({"type":"downloading","bytes":1,"total":2})"},
      {{ipc::TrivyInstallCompleted{.binary_path = "/data/bin/trivy"}},
       R"({"type":"completed","binaryPath":"/data/bin/trivy","version":null})"},
      {{ipc::TrivyInstallError{.code = "download_failed", .message = "m"}},
       R"({"type":"error","code":"download_failed","message":"m","details":null})"},
  };
  for (const auto& c : install) {
    EXPECT_EQ(ipc::to_compact(c.item), c.written);
    auto read_back = ipc::from_text<ipc::TrivyInstallProgress>(c.written);
    ASSERT_TRUE(read_back) << c.written << ": " << read_back.error();
    EXPECT_EQ(*read_back, c.item);
  }

  const struct {
    ipc::TrivyScanFrame frame;
    const char* written;
  } scan[] = {
      {{ipc::TrivyScanProgress{.stage = ipc::TrivyScanStage::DownloadingDb, .message = "fetching"}},
       R"({"kind":"progress","stage":"downloading_db","message":"fetching"})"},
      {{ipc::TrivyScanResult{.report = ipc::Json::parse(R"({"Results":[],"ArtifactName":"alpine"})")}},
       R"({"kind":"result","report":{"ArtifactName":"alpine","Results":[]}})"},
      {{ipc::TrivyScanError{.code = "trivy_exit_non_zero", .message = "exit 1"}},
       R"({"kind":"error","code":"trivy_exit_non_zero","message":"exit 1","details":null})"},
  };
  for (const auto& c : scan) {
    EXPECT_EQ(ipc::to_compact(c.frame), c.written);
    auto read_back = ipc::from_text<ipc::TrivyScanFrame>(c.written);
    ASSERT_TRUE(read_back) << c.written << ": " << read_back.error();
    EXPECT_EQ(*read_back, c.frame);
  }

  ipc::TrivyStatus status{.installed = true, .current_version = "0.50.0", .install_path = "/data/bin/trivy"};
  // to_compact keeps declaration order and writes hasUpdate as false, since the initializer leaves
  // it unset, while to_tree(...).dump() lists the same keys sorted.
  EXPECT_EQ(ipc::to_compact(status),
            R"({"installed":true,"currentVersion":"0.50.0","latestVersion":null,"hasUpdate":false,)"
            R"("installPath":"/data/bin/trivy"})");
  EXPECT_EQ(ipc::to_tree(status).dump(),
            R"({"currentVersion":"0.50.0","hasUpdate":false,"installPath":"/data/bin/trivy","installed":true,)"
            R"("latestVersion":null})");
  EXPECT_EQ(ipc::to_compact(ipc::TrivyDirReport{"/data/bin"}), R"({"path":"/data/bin"})");
}

TEST(TrivyRecords, PayloadReadRules) {
  const auto frame = &text_read_error<ipc::TrivyScanFrame>;
  const auto progress = &text_read_error<ipc::TrivyInstallProgress>;
  // The frame tag may sit anywhere in the object, the stage must be a known name, and a missing
  // total is fine while a negative byte count is refused as u64.
  const ReadCase cases[] = {
      {"error frame without details", frame, R"({"kind":"error","code":"c","message":"m"})", "ok"},
      {"tag anywhere in the object", frame, R"({"message":"m","kind":"progress","stage":"other"})", "ok"},
      {"unknown frame kind", frame, R"({"kind":"warning","message":"m"})",
       "unknown variant `warning`, expected one of `progress`, `result`, `error`"},
      {"unknown stage", frame, R"({"kind":"progress","stage":"scanning","message":"m"})",
       "unknown variant `scanning`, expected one of `initializing_db`, `downloading_db`, `detecting_target`, "
       "`analyzing`, `reporting`, `other`"},
      {"frame without its tag", frame, R"({"stage":"other","message":"m"})", "missing field `kind`"},
      {"frame from a string", frame, R"("progress")",
       "invalid type: string \"progress\", expected internally tagged enum TrivyScanFrame"},
      {"result needs its report", frame, R"({"kind":"result"})", "missing field `report`"},
      {"downloading without total", progress, R"({"type":"downloading","bytes":5})", "ok"},
      {"downloading needs bytes", progress, R"({"type":"downloading","total":5})", "missing field `bytes`"},
      {"negative byte count", progress, R"({"type":"downloading","bytes":-5})",
       "invalid value: integer `-5`, expected u64"},
      {"install progress from null", progress, "null",
       "invalid type: null, expected internally tagged enum TrivyInstallProgress"},
      {"tag given twice", progress, R"({"type":"verifying","type":"extracting"})", "duplicate field `type`"},
  };
  kestrelyn::test::expect_reads(cases);
}

TEST(TrivyRecords, Schemas) {
  const auto frame = ipc::schema_document<ipc::TrivyScanFrame>();
  const auto& variants = frame.at("oneOf");
  ASSERT_EQ(variants.size(), 3u);
  EXPECT_EQ(variants[0].at("properties").at("kind").at("enum"), ipc::Json::parse(R"(["progress"])"));
  EXPECT_EQ(variants[0].at("required"), ipc::Json::parse(R"(["kind","message","stage"])"));
  // The report schema is the literal true, which accepts any JSON value.
  EXPECT_EQ(variants[1].at("properties").at("report"), true);
  EXPECT_EQ(variants[2].at("required"), ipc::Json::parse(R"(["code","kind","message"])"));
  EXPECT_TRUE(variants[2].at("properties").contains("details"));

  const auto install = ipc::schema_document<ipc::TrivyInstallProgress>();
  // Install progress publishes eight variants, with downloading third in the list.
  ASSERT_EQ(install.at("oneOf").size(), 8u);
  const auto& downloading = install.at("oneOf")[2];
  EXPECT_EQ(downloading.at("required"), ipc::Json::parse(R"(["bytes","type"])"));
  EXPECT_EQ(downloading.at("properties").at("total").at("type"), ipc::Json::parse(R"(["integer","null"])"));
  EXPECT_EQ(downloading.at("properties").at("bytes").at("format"), "uint64");

  const auto scan = ipc::schema_document<ipc::TrivyScanParams>();
  EXPECT_EQ(scan.at("required"), ipc::Json::parse(R"(["image"])"));
  EXPECT_EQ(scan.at("properties").at("dbRepository").at("type"), ipc::Json::parse(R"(["string","null"])"));
  // TrivyInstallParams has no required key at all, since its version is optional.
  EXPECT_FALSE(ipc::schema_document<ipc::TrivyInstallParams>().contains("required"));
  EXPECT_EQ(ipc::schema_document<ipc::TrivyDirParams>().at("type"), "object");

  kestrelyn::test::expect_self_contained_schemas<
      ipc::TrivyScanParams, ipc::TrivyInstallParams, ipc::TrivyUpdateParams, ipc::TrivyRemoveParams,
      ipc::TrivyStatusParams, ipc::TrivyDirParams, ipc::TrivyStatus, ipc::TrivyDirReport, ipc::TrivyScanStage,
      ipc::TrivyScanFrame, ipc::TrivyInstallProgress>();
}
