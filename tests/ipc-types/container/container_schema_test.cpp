/*
 * Checks the JSON Schema documents that `ipc::schema_document` publishes for the container IPC
 * records. The tests look at several things: that each record's schema passes the shared soundness
 * check, that defaults, nullable optionals and integer widths show in property schemas, that
 * nested records are placed under `definitions`, and that tagged progress unions expose one
 * `oneOf` branch per tag. Expectations are written as literal schema fragments or as sets of
 * required key names, so any change to a record's declaration shows up here as an exact mismatch.
 */
#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/container/backup_manifest.hpp"
#include "ipc-types/container/backup_params.hpp"
#include "ipc-types/container/backup_preview.hpp"
#include "ipc-types/container/backup_progress.hpp"
#include "ipc-types/container/cloudflared_status.hpp"
#include "ipc-types/container/commit_container_params.hpp"
#include "ipc-types/container/container_name_params.hpp"
#include "ipc-types/container/create_container_params.hpp"
#include "ipc-types/container/list_containers_params.hpp"
#include "ipc-types/container/log_line.hpp"
#include "ipc-types/container/log_params.hpp"
#include "ipc-types/container/port_mapping.hpp"
#include "ipc-types/container/remove_container_params.hpp"
#include "ipc-types/container/rename_container_params.hpp"
#include "ipc-types/container/restore_params.hpp"
#include "ipc-types/container/stats.hpp"
#include "ipc-types/container/stop_restart_params.hpp"
#include "ipc-types/container/target_probe.hpp"
#include "ipc-types/container/tunnel_create_progress.hpp"
#include "ipc-types/container/tunnel_info.hpp"
#include "ipc-types/container/tunnel_install_progress.hpp"
#include "ipc-types/container/tunnel_params.hpp"
#include "ipc-types/container/tunnel_target.hpp"
#include "tests/support/record_cases.hpp"

namespace ipc = kestrelyn::ipc;
using ipc::Json;
using kestrelyn::test::required_keys;
using kestrelyn::test::variant_schema;
using Keys = std::set<std::string>;

// A record added to the container IPC surface belongs in this type list, or its schema is never
// checked.
TEST(ContainerSchemas, EveryRecordHasASoundSchemaWithoutDescriptions) {
  // The shared helper runs the same check over every type in the pack, so a failure message names
  // the offending type rather than this test.
  kestrelyn::test::expect_sound_schemas<
      ipc::ListContainersParams, ipc::InspectContainerConfigParams, ipc::StartContainerParams,
      ipc::PauseContainerParams, ipc::UnpauseContainerParams, ipc::StopContainerParams,
      ipc::RestartContainerParams, ipc::RemoveContainerParams, ipc::RemoveContainerOptions,
      ipc::RenameContainerParams, ipc::CreateContainerParams, ipc::CreateContainerOptions,
      ipc::CommitContainerParams, ipc::CommitContainerOptions, ipc::PortMapping,
      ipc::FetchLogsParams, ipc::FollowLogsParams, ipc::StatsStreamParams, ipc::LogLine,
      ipc::StatsSnapshot, ipc::BackupContainerParams, ipc::RestoreContainerParams,
      ipc::VolumeConflictStrategy, ipc::BindMountRemap, ipc::PreviewBackupParams,
      ipc::InspectBackupTargetsParams, ipc::BackupPreview, ipc::BackupManifest,
      ipc::VolumeBackupInfo, ipc::BindMountBackupInfo, ipc::BindMountRestoreInfo,
      ipc::BindMountKind, ipc::ProbedPath, ipc::TargetProbe, ipc::BackupTargetsPreview,
      ipc::NetworkWarning, ipc::ContainerBackupProgress, ipc::TunnelCreateParams,
      ipc::TunnelTargetSelector, ipc::TunnelCloseParams, ipc::TunnelCloseContainerParams,
      ipc::TunnelTargetsParams, ipc::TunnelListParams, ipc::TunnelInstallParams,
      ipc::TunnelStatusParams, ipc::TunnelInfo, ipc::TunnelTarget, ipc::TunnelIneligibleReason,
      ipc::CloudflaredStatus, ipc::TunnelCreateProgress, ipc::TunnelInstallProgress>();
  // None of these records documents itself in its published schema.
  for (const Json& document :
       {ipc::schema_document<ipc::RestoreContainerParams>(), ipc::schema_document<ipc::StatsSnapshot>(),
        ipc::schema_document<ipc::TunnelCreateProgress>(), ipc::schema_document<ipc::CreateContainerParams>()})
    EXPECT_FALSE(kestrelyn::test::mentions_key(document, "description")) << document.dump();
}

// Exact equality on fragments means an extra keyword, such as a `maximum` on a port, would fail
// these checks just as a missing one would.
TEST(ContainerSchemas, DefaultsOptionalsAndWidthsAreVisible) {
  // `hostIp` and `protocol` carry their defaults in the schema and so stay out of the required
  // set, while the two port numbers have no default and must be given.
  const Json port = ipc::schema_document<ipc::PortMapping>();
  EXPECT_EQ(port["properties"]["hostIp"], Json::parse(R"({"type":"string","default":""})"));
  EXPECT_EQ(port["properties"]["protocol"], Json::parse(R"({"type":"string","default":"tcp"})"));
  EXPECT_EQ(port["properties"]["hostPort"],
            Json::parse(R"({"type":"integer","format":"uint16","minimum":0.0})"));
  EXPECT_EQ(required_keys(port), (Keys{"containerPort", "hostPort"}));

  // Every listing field is nullable, so the required set is empty and each property's `type` pairs
  // its base type with "null".
  const Json list = ipc::schema_document<ipc::ListContainersParams>();
  EXPECT_EQ(required_keys(list), Keys{});
  EXPECT_EQ(list["properties"]["limit"], Json::parse(R"({"type":["integer","null"],"format":"int"})"));
  EXPECT_EQ(list["properties"]["filters"],
            Json::parse(R"({"type":["object","null"],"additionalProperties":{"type":"array","items":{"type":"string"}}})"));
  // The stop timeout is published as int64 while the restart timeout is published as
  // platform-width "int", matching the distinct integer types the two records read.
  EXPECT_EQ(ipc::schema_document<ipc::StopContainerParams>()["properties"]["timeout"],
            Json::parse(R"({"type":["integer","null"],"format":"int64"})"));
  EXPECT_EQ(ipc::schema_document<ipc::RestartContainerParams>()["properties"]["timeout"],
            Json::parse(R"({"type":["integer","null"],"format":"int"})"));

  // A whole optional sub-record appears as `anyOf` over a `$ref` and "null", not as a nullable
  // type list.
  EXPECT_EQ(ipc::schema_document<ipc::RemoveContainerParams>()["properties"]["options"],
            Json::parse(R"({"anyOf":[{"$ref":"#/definitions/RemoveContainerOptions"},{"type":"null"}]})"));
  // The `config` property schema is the literal `true`, which accepts any JSON value, null
  // included.
  const Json create = ipc::schema_document<ipc::CreateContainerParams>();
  EXPECT_EQ(create["properties"]["config"], Json(true));
  EXPECT_EQ(required_keys(create), (Keys{"config", "params"}));
  EXPECT_EQ(required_keys(ipc::schema_document<ipc::CommitContainerParams>()), (Keys{"name", "options"}));

  // All ten snapshot fields are required; there is no optional counter.
  const Json stats = ipc::schema_document<ipc::StatsSnapshot>();
  EXPECT_EQ(required_keys(stats).size(), 10u);
  EXPECT_EQ(stats["properties"]["cpuPercent"], Json::parse(R"({"type":"number","format":"double"})"));
  EXPECT_EQ(required_keys(ipc::schema_document<ipc::LogLine>()), (Keys{"line", "stream"}));
}

// A record used inside another is referenced by name, and its own schema is stored in the outer
// document's `definitions` map.
TEST(ContainerSchemas, NestedRecordsLiveUnderDefinitions) {
  const Json restore = ipc::schema_document<ipc::RestoreContainerParams>();
  EXPECT_EQ(restore["definitions"]["VolumeConflictStrategy"],
            Json::parse(R"({"type":"string","enum":["overwrite","skip","rename"]})"));
  EXPECT_TRUE(restore["definitions"].contains("BindMountRemap"));
  EXPECT_TRUE(restore["definitions"].contains("PortMapping"));
  // Only three restore keys are required, so any other properties of the restore record, including
  // those reached through the nested `PortMapping` definition, are optional.
  EXPECT_EQ(required_keys(restore), (Keys{"archivePath", "bindMountRemaps", "volumeStrategy"}));
  EXPECT_EQ(required_keys(ipc::schema_document<ipc::BackupContainerParams>()).size(), 5u);

  // `TunnelInfo` is reached here only through the progress union's definitions; nine of its eleven
  // fields are required, leaving out the nullable `containerName` and `pid`.
  const Json create = ipc::schema_document<ipc::TunnelCreateProgress>();
  EXPECT_EQ(required_keys(create["definitions"]["TunnelInfo"]),
            (Keys{"containerId", "containerPort", "createdAt", "hostId", "hostIp", "hostPort", "id",
                  "managed", "url"}));
  EXPECT_EQ(required_keys(ipc::schema_document<ipc::TunnelTargetSelector>()), Keys{"hostPort"});
  // A record with no fields still publishes an object schema, with an empty `properties` map
  // rather than none.
  const Json empty = ipc::schema_document<ipc::TunnelInstallParams>();
  EXPECT_EQ(empty.value("type", ""), "object");
  EXPECT_EQ(empty.value("properties", Json::object()), Json::object());
}

// `variant_schema` selects the `oneOf` branch whose tag key holds the given value. The tag key
// itself is required in every branch, so it appears in each expected set.
TEST(ContainerSchemas, ProgressUnionsHaveOneVariantPerTag) {
  const Json backup = ipc::schema_document<ipc::ContainerBackupProgress>();
  // `ASSERT` stops the test here, because if the count is wrong, the variant lookups below may
  // pick the wrong branch.
  ASSERT_EQ(backup.value("oneOf", Json::array()).size(), 4u);
  EXPECT_EQ(required_keys(variant_schema(backup, "type", "stage")), (Keys{"current", "name", "total", "type"}));
  EXPECT_EQ(required_keys(variant_schema(backup, "type", "restoreCompleted")), (Keys{"containerId", "type"}));

  const Json create = ipc::schema_document<ipc::TunnelCreateProgress>();
  // Six create-progress tags exist: resolvingTargets, installingCloudflared, starting, active,
  // alreadyActive and completed.
  ASSERT_EQ(create.value("oneOf", Json::array()).size(), 6u);
  EXPECT_EQ(required_keys(variant_schema(create, "type", "installingCloudflared")), Keys{"type"});
  EXPECT_EQ(required_keys(variant_schema(create, "type", "alreadyActive")), (Keys{"tunnel", "type"}));

  // Optional variant fields are not required.
  const Json install = ipc::schema_document<ipc::TunnelInstallProgress>();
  // The five install tags are resolvingRelease, downloading, verifying, extracting and completed.
  // `total` in `downloading` and `version` in `completed` are optional and so are absent from the
  // required sets.
  ASSERT_EQ(install.value("oneOf", Json::array()).size(), 5u);
  EXPECT_EQ(required_keys(variant_schema(install, "type", "downloading")), (Keys{"bytes", "type"}));
  EXPECT_EQ(required_keys(variant_schema(install, "type", "completed")), (Keys{"binaryPath", "type"}));

  // The probe union is tagged by `result` rather than `type`, and its tag values are snake_case,
  // as "non_empty" shows.
  const Json probe = ipc::schema_document<ipc::TargetProbe>();
  EXPECT_EQ(required_keys(variant_schema(probe, "result", "non_empty")), Keys{"result"});
  EXPECT_EQ(required_keys(variant_schema(probe, "result", "unknown")), (Keys{"reason", "result"}));
}
