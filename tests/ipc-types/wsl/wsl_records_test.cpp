/*
 * Checks the WSL engine records on the wire: how status, setup progress and result records are
 * written, how parameters and variant texts are read or rejected, and what their schema documents
 * hold. It compares two write paths. to_compact writes a record's fields in their own order, while
 * to_tree builds a JSON tree whose dump sorts keys. One idle status record and its expected text
 * are reused inside the progress and apply-response cases, so a change to the status record shows
 * up in all of them.
 */
#include <string>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/wsl/wsl_daemon_config.hpp"
#include "ipc-types/wsl/wsl_params.hpp"
#include "ipc-types/wsl/wsl_resources.hpp"
#include "ipc-types/wsl/wsl_setup_progress.hpp"
#include "ipc-types/wsl/wsl_status.hpp"
#include "tests/support/record_checks.hpp"

namespace ipc = kestrelyn::ipc;
using kestrelyn::test::ReadCase;
using kestrelyn::test::tree_read_error;

namespace {

// The compact text of idle(), in record order, with each field idle() leaves unset written as
// false or null.
constexpr const char* idle_status =
    R"({"wslInstalled":true,"vmPlatformEnabled":true,"distroExists":false,"distroRunning":false,)"
    R"("dockerdRunning":false,"socatRunning":false,"dockerVersion":null,"port":null,"healthy":false,)"
    R"("healthReason":null,"daemonState":"idle"})";

// Sets only the two WSL flags and the idle state; every other field keeps its default, as
// idle_status spells out.
ipc::WslEngineStatus idle() {
  return {.wsl_installed = true, .vm_platform_enabled = true, .daemon_state = ipc::WslDaemonState::Idle};
}

}  // namespace

TEST(WslRecords, StatusWritesNullsAndKeepsOrderOnlyInFrames) {
  // Compared as whole text, so both key order and the written nulls are part of the check.
  EXPECT_EQ(ipc::to_compact(idle()), idle_status);

  // Starting from idle and filling the optional fields shows how the enums are written, as checked
  // below.
  ipc::WslEngineStatus running = idle();
  running.docker_version = "27.1.1";
  running.port = 2375;
  running.health_reason = ipc::WslHealthReason::DockerInfoFailed;
  running.daemon_state = ipc::WslDaemonState::Degraded;
  // The tree is checked twice: once by key lookup for the enum text, then by the start of its dump
  // for key order. In that dump dockerVersion precedes dockerdRunning because V sorts before d.
  const auto tree = ipc::to_tree(running);
  // Enum values are written in camelCase: DockerInfoFailed becomes dockerInfoFailed and Degraded
  // becomes degraded.
  EXPECT_EQ(tree.at("healthReason"), "dockerInfoFailed");
  EXPECT_EQ(tree.at("daemonState"), "degraded");
  // A unary answer goes through a tree: keys sorted, upper case before lower case.
  EXPECT_TRUE(tree.dump().starts_with(R"({"daemonState":"degraded","distroExists":false,"distroRunning":false,)"
                                      R"("dockerVersion":"27.1.1","dockerdRunning":false,)"));

  // A frame payload is written straight from the record.
  EXPECT_EQ(ipc::to_compact(ipc::WslSetupProgress{ipc::WslSetupCompleted{idle()}}),
            std::string(R"({"type":"completed","status":)") + idle_status + "}");
}

// Each progress form must round-trip: its written text is fixed, and reading that text back must
// give an equal record. So writing and reading agree on the type tag and the field names.
TEST(WslRecords, SetupProgressForms) {
  // An anonymous struct pairs a record with its expected text, so cases can be listed inline.
  const struct {
    ipc::WslSetupProgress item;
    const char* written;
  } cases[] = {
      {{ipc::WslSetupDetecting{}}, R"({"type":"detecting"})"},
      {{ipc::WslSetupImportingDistro{}}, R"({"type":"importingDistro"})"},
      {{ipc::WslSetupInstallingPackages{.phase = ipc::WslSetupPhase::InstallingSocat, .line = "Unpacking socat"}},
       R"({"type":"installingPackages","phase":"installingSocat","line":"Unpacking socat"})"},
      {{ipc::WslSetupStartingDaemon{}}, R"({"type":"startingDaemon"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ipc::to_compact(c.item), c.written);
    auto read_back = ipc::from_text<ipc::WslSetupProgress>(c.written);
    // ASSERT ends the whole test on a failed read, with the text and the read error in the
    // message. This also keeps the dereference below from touching an empty result.
    ASSERT_TRUE(read_back) << c.written << ": " << read_back.error();
    EXPECT_EQ(*read_back, c.item);
  }
}

// Result records written compactly. Memory totals are written as numbers, while disk sizes and
// percentages stay strings exactly as given.
TEST(WslRecords, ResultRecords) {
  // pid and memoryKb are written as quoted strings inside each process entry.
  EXPECT_EQ(ipc::to_compact(ipc::WslResourceUsage{.memory_total_mb = 8192, .memory_used_mb = 512, .disk_total = "251G",
                                                  .disk_used = "3.1G", .disk_usage_percent = "2%",
                                                  .processes = {{.name = "dockerd", .pid = "42", .memory_kb = "81234"}}}),
            R"({"memoryTotalMb":8192,"memoryUsedMb":512,"diskTotal":"251G","diskUsed":"3.1G","diskUsagePercent":"2%",)"
            R"("processes":[{"name":"dockerd","pid":"42","memoryKb":"81234"}]})");

  // raw falls back to null when not given, corrupt to false, and whitespace in raw is kept: the
  // real newline is written as the escape \n.
  const struct {
    ipc::WslDaemonConfigResponse response;
    const char* written;
  } configs[] = {
      {{.config = ipc::Json::object(), .raw = "{", .corrupt = true}, R"({"config":{},"raw":"{","corrupt":true})"},
      {{.config = ipc::Json::object()}, R"({"config":{},"raw":null,"corrupt":false})"},
      {{.config = ipc::Json::object(), .raw = "  \n"}, R"({"config":{},"raw":"  \n","corrupt":false})"},
  };
  // Each case must match its text exactly, including keys whose values were defaulted.
  for (const auto& c : configs) EXPECT_EQ(ipc::to_compact(c.response), c.written);

  // The status is written as a nested object using the same idle text, and the unset
  // dockerdLogTail comes out as null after it.
  EXPECT_EQ(ipc::to_compact(ipc::WslApplyDaemonConfigResponse{.outcome = ipc::WslApplyDaemonConfigOutcome::RollbackFailedOriginalIntact,
                                                              .status = idle()}),
            std::string(R"({"outcome":"rollbackFailedOriginalIntact","status":)") + idle_status +
                R"(,"dockerdLogTail":null})");
  // stateCleared is not set, yet it is written as false.
  EXPECT_EQ(ipc::to_compact(ipc::WslUnregisterResponse{.distro_removed = true}),
            R"({"distroRemoved":true,"stateCleared":false})");
  // diagnostic_name gives the capitalized enumerator name, unlike the lower-case wire text seen
  // for Degraded.
  EXPECT_EQ(ipc::diagnostic_name(ipc::WslDaemonState::Stopping), "Stopping");
}

// Each case gives a description, a read function, an input text and the expected error, where "ok"
// marks an input that must read.
TEST(WslRecords, ParamsReadRules) {
  // Taking tree_read_error as a function pointer per record type lets one table mix record types.
  const auto apply = &tree_read_error<ipc::WslApplyDaemonConfigParams>;
  // Taken together, these cases show the following. The apply config must be a JSON string rather
  // than an object, and its contents are not parsed at this point. Positional arrays are accepted.
  // Status ignores unknown keys. Setup variants and health reasons accept only their camelCase
  // names.
  const ReadCase cases[] = {
      {"apply needs its config", apply, R"({"raw":"{}"})", "missing field `config`"},
      {"config is text, not a tree", apply, R"({"config":{"debug":true}})",
       "invalid type: map, expected a string"},
      {"config as a number", apply, R"({"config":5})", "invalid type: integer `5`, expected a string"},
      {"config text is not checked here", apply, R"({"config":"{not json"})", "ok"},
      {"apply from an array", apply, R"(["{}"])", "ok"},
      {"status from an empty object", &tree_read_error<ipc::WslStatusParams>, "{}", "ok"},
      {"status ignores unknown keys", &tree_read_error<ipc::WslStatusParams>, R"({"verbose":true})", "ok"},
      {"setup from an empty array", &tree_read_error<ipc::WslSetupParams>, "[]", "ok"},
      {"unregister from a string", &tree_read_error<ipc::WslUnregisterParams>, R"("yes")",
       "invalid type: string \"yes\", expected struct WslUnregisterParams"},
      {"unknown setup variant", &tree_read_error<ipc::WslSetupProgress>, R"({"type":"installing"})",
       "unknown variant `installing`, expected one of `detecting`, `importingDistro`, `installingPackages`, "
       "`startingDaemon`, `completed`"},
      {"packages line needs its phase", &tree_read_error<ipc::WslSetupProgress>,
       R"({"type":"installingPackages","line":"x"})", "missing field `phase`"},
      {"health reason is camelCase", &tree_read_error<ipc::WslHealthReason>, R"("ping_failed")",
       "unknown variant `ping_failed`, expected one of `pingFailed`, `dockerInfoFailed`, `processMissing`, "
       "`timeout`, `vmStopped`"},
  };
  // Runs every row and reports each mismatch under its description.
  kestrelyn::test::expect_reads(cases);
}

TEST(WslRecords, Schemas) {
  // The progress schema is a oneOf with one entry per type tag. The entries follow the order the
  // unknown-variant error lists: detecting, importingDistro, installingPackages, startingDaemon,
  // completed.
  const auto setup = ipc::schema_document<ipc::WslSetupProgress>();
  const auto& variants = setup.at("oneOf");
  // ASSERT makes sure indexes 0, 2 and 4 exist before they are read.
  ASSERT_EQ(variants.size(), 5u);
  EXPECT_EQ(variants[0].at("required"), ipc::Json::parse(R"(["type"])"));
  // Index 2 is installingPackages, which needs line and phase beside its type; the required lists
  // come out sorted by name.
  EXPECT_EQ(variants[2].at("required"), ipc::Json::parse(R"(["line","phase","type"])"));
  // Index 4 is completed, whose status refers to the WslEngineStatus definition checked next.
  EXPECT_EQ(variants[4].at("required"), ipc::Json::parse(R"(["status","type"])"));

  // The status definition lives inside the progress document because the completed variant carries
  // one.
  const auto& status = setup.at("definitions").at("WslEngineStatus");
  // dockerVersion, port and healthReason are absent from this list, matching the nulls idle()
  // writes for them.
  EXPECT_EQ(status.at("required"),
            ipc::Json::parse(R"(["daemonState","distroExists","distroRunning","dockerdRunning","healthy",)"
                             R"("socatRunning","vmPlatformEnabled","wslInstalled"])"));
  // port is given a 16-bit unsigned format, which the value 2375 used above fits.
  EXPECT_EQ(status.at("properties").at("port").at("format"), "uint16");
  // Phases are listed in camelCase in enumerator order, the same form as installingSocat in the
  // progress cases.
  EXPECT_EQ(setup.at("definitions").at("WslSetupPhase").at("enum"),
            ipc::Json::parse(R"(["installingDocker","installingSocat","installingCompose","configuringDaemon"])"));

  const auto apply = ipc::schema_document<ipc::WslApplyDaemonConfigParams>();
  EXPECT_EQ(apply.at("required"), ipc::Json::parse(R"(["config"])"));
  // The config is typed as a string here, which agrees with the read rules that reject a map or a
  // number.
  EXPECT_EQ(apply.at("properties").at("config").at("type"), "string");

  // Every WSL record and parameter type is checked for a schema that needs nothing outside its own
  // document.
  kestrelyn::test::expect_self_contained_schemas<
      ipc::WslDaemonState, ipc::WslHealthReason, ipc::WslSetupPhase, ipc::WslApplyDaemonConfigOutcome,
      ipc::WslEngineStatus, ipc::WslProcess, ipc::WslResourceUsage, ipc::WslDaemonConfigResponse,
      ipc::WslApplyDaemonConfigParams, ipc::WslApplyDaemonConfigResponse, ipc::WslUnregisterResponse,
      ipc::WslStatusParams, ipc::WslSetupParams, ipc::WslStartParams, ipc::WslStopParams,
      ipc::WslReadDaemonConfigParams, ipc::WslResourcesParams, ipc::WslUnregisterParams, ipc::WslSetupProgress>();
}
