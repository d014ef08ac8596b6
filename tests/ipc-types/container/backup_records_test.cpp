/*
 * Checks the container backup and restore records: reading parameters, the tagged progress frames,
 * the preview answer and the target probe results. run_cases takes reads entries, text that must
 * produce a given value, and fails entries, text that must produce a given message. Progress
 * frames are tagged by a "type" key and probe results by a "result" key. Tree output is compared
 * as dumped text, so its keys appear sorted. One test shows that the text reader refuses a
 * repeated key, while a parsed tree keeps one value and reads without complaint.
 */
#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/container/backup_params.hpp"
#include "ipc-types/container/backup_preview.hpp"
#include "ipc-types/container/backup_progress.hpp"
#include "ipc-types/container/restore_params.hpp"
#include "tests/support/record_cases.hpp"

namespace ipc = kestrelyn::ipc;
using kestrelyn::test::fails;
using kestrelyn::test::reads;

// The smallest restore has no container name, no port bindings, the skip strategy and no remaps;
// the two copies below each change one field.
TEST(BackupRecords, ReadParameters) {
  const ipc::RestoreContainerParams minimal{"/b/web.tar.gz", std::nullopt,
                                            ipc::VolumeConflictStrategy::Skip, std::nullopt, {}};
  ipc::RestoreContainerParams with_ports = minimal;
  with_ports.port_bindings = std::vector<ipc::PortMapping>{{"", 8080, 80, "tcp"}};
  ipc::RestoreContainerParams with_remap = minimal;
  // A remap holds an index, a new host path and a restore flag, the same order as the array form
  // [3,"/srv/new",true] read below.
  with_remap.bind_mount_remaps = {{3, "/srv/new", true}};

  // Optional restore keys may be absent or null, and unknown keys are ignored. The array form
  // needs all five elements. Strategy names are lower case, and a number is refused with "expected
  // string or map". -1 and 4294967296 fall outside u32 and are refused. Key names are
  // case-sensitive, so containerID does not stand in for containerId.
  kestrelyn::test::run_cases({
      reads(R"({"containerId":"web","outputPath":"out.tar.gz","pause":false,"includeBindMountIndices":[0,2],"overwriteOutput":true})",
            ipc::BackupContainerParams{"web", "out.tar.gz", false, {0, 2}, true}),
      // No defaults: every key of a backup must be sent.
      fails<ipc::BackupContainerParams>(
          R"({"containerId":"web","outputPath":"/o","includeBindMountIndices":[],"overwriteOutput":false})",
          "missing field `pause`"),
      fails<ipc::BackupContainerParams>(
          R"({"containerId":"web","outputPath":"/o","pause":true,"includeBindMountIndices":[-1],"overwriteOutput":false})",
          "invalid value: integer `-1`, expected u32"),
      reads(R"({"archivePath":"/b/web.tar.gz","volumeStrategy":"skip","bindMountRemaps":[]})", minimal),
      reads(R"({"archivePath":"/b/web.tar.gz","containerName":null,"volumeStrategy":"skip","portBindings":null,"bindMountRemaps":[],"other":{"x":1}})",
            minimal),
      reads(R"(["/b/web.tar.gz",null,"skip",null,[]])", minimal),
      fails<ipc::RestoreContainerParams>(
          R"(["/b/web.tar.gz","web","skip",null])",
          "invalid length 4, expected struct RestoreContainerParams with 5 elements"),
      // Port bindings inside a restore take the mapping's own defaults.
      reads(R"({"archivePath":"/b/web.tar.gz","volumeStrategy":"skip","portBindings":[{"hostPort":8080,"containerPort":80}],"bindMountRemaps":[]})",
            with_ports),
      fails<ipc::RestoreContainerParams>(
          R"({"archivePath":"/a","volumeStrategy":"Rename","bindMountRemaps":[]})",
          "unknown variant `Rename`, expected one of `overwrite`, `skip`, `rename`"),
      fails<ipc::RestoreContainerParams>(
          R"({"archivePath":"/a","volumeStrategy":2,"bindMountRemaps":[]})",
          "invalid type: integer `2`, expected string or map"),
      reads(R"({"archivePath":"/b/web.tar.gz","volumeStrategy":"skip","bindMountRemaps":[[3,"/srv/new",true]]})",
            with_remap),
      fails<ipc::RestoreContainerParams>(
          R"({"archivePath":"/a","volumeStrategy":"skip","bindMountRemaps":[{"index":3,"newHostPath":"/n"}]})",
          "missing field `restoreData`"),
      fails<ipc::BindMountRemap>(R"({"index":4294967296,"newHostPath":"/n","restoreData":true})",
                                 "invalid value: integer `4294967296`, expected u32"),
      reads(R"({"archivePath":"/a"})", ipc::PreviewBackupParams{"/a"}),
      fails<ipc::InspectBackupTargetsParams>(R"({"containerID":"web"})", "missing field `containerId`"),
  });
}

// Compact output keeps declaration order with the tag first, while a tree dump sorts keys
// alphabetically, as the two stage lines show.
TEST(BackupRecords, ProgressFramesKeepDeclarationOrderAndReadFromAnyOrder) {
  const ipc::ContainerBackupProgress stage{ipc::BackupProgressStage{"Exporting image", 3, 7}};
  EXPECT_EQ(ipc::to_compact(stage), R"({"type":"stage","name":"Exporting image","current":3,"total":7})");
  EXPECT_EQ(ipc::to_tree(stage).dump(), R"({"current":3,"name":"Exporting image","total":7,"type":"stage"})");
  EXPECT_EQ(ipc::to_compact(ipc::ContainerBackupProgress{ipc::BackupProgressBytesWritten{1048576}}),
            R"({"type":"bytesWritten","bytes":1048576})");
  EXPECT_EQ(ipc::to_compact(ipc::ContainerBackupProgress{ipc::BackupProgressBackupCompleted{"/b/a.tar.gz", 42}}),
            R"({"type":"backupCompleted","path":"/b/a.tar.gz","size":42})");
  EXPECT_EQ(ipc::to_compact(ipc::ContainerBackupProgress{ipc::BackupProgressRestoreCompleted{"abc"}}),
            R"({"type":"restoreCompleted","containerId":"abc"})");

  // Reading accepts the tag anywhere among the keys, an array with the tag first, the largest u64,
  // and unknown keys, which are ignored. Fields are checked in declaration order: missing current
  // is reported before missing total. ["stage","x",1] has two elements after the tag, but Stage
  // needs three.
  kestrelyn::test::run_cases({
      reads(R"({"name":"Exporting image","current":3,"total":7,"type":"stage"})", stage),
      reads(R"(["stage","Exporting image",3,7])", stage),
      reads(R"({"type":"bytesWritten","bytes":18446744073709551615,"extra":1})",
            ipc::ContainerBackupProgress{ipc::BackupProgressBytesWritten{18446744073709551615ULL}}),
      fails<ipc::ContainerBackupProgress>(
          R"({"type":"Stage","name":"x","current":1,"total":1})",
          "unknown variant `Stage`, expected one of `stage`, `bytesWritten`, `backupCompleted`, `restoreCompleted`"),
      fails<ipc::ContainerBackupProgress>(R"({"type":"stage","name":"x","current":1})",
                                          "missing field `total`"),
      fails<ipc::ContainerBackupProgress>(R"({"type":"stage","name":"x"})", "missing field `current`"),
      fails<ipc::ContainerBackupProgress>(R"({"name":"x"})", "missing field `type`"),
      fails<ipc::ContainerBackupProgress>(R"({"type":1,"bytes":1})",
                                          "invalid type: integer `1`, expected variant identifier"),
      fails<ipc::ContainerBackupProgress>(R"({"type":"stage","name":"x","current":4294967296,"total":1})",
                                          "invalid value: integer `4294967296`, expected u32"),
      fails<ipc::ContainerBackupProgress>(
          R"(["stage","x",1])",
          "invalid length 2, expected struct variant ContainerBackupProgress::Stage with 3 elements"),
      fails<ipc::ContainerBackupProgress>(
          R"(true)", "invalid type: boolean `true`, expected internally tagged enum ContainerBackupProgress"),
  });
}

// The text reader sees both "bytes" keys and refuses the repeat. Json::parse keeps a single
// "bytes", and the tree read yields 2, the later value.
TEST(BackupRecords, TextReaderRefusesARepeatedKeyThatATreeCollapses) {
  const std::string text = R"({"type":"bytesWritten","bytes":1,"bytes":2})";
  auto from_text = ipc::from_text<ipc::ContainerBackupProgress>(text);
  ASSERT_FALSE(from_text.has_value());
  EXPECT_TRUE(from_text.error().starts_with("duplicate field `bytes` at line 1 column "))
      << from_text.error();
  auto from_tree = ipc::from_tree<ipc::ContainerBackupProgress>(ipc::Json::parse(text));
  ASSERT_TRUE(from_tree.has_value()) << from_tree.error();
  EXPECT_EQ(*from_tree, ipc::ContainerBackupProgress{ipc::BackupProgressBytesWritten{2}});
}

// The tree dump sorts keys at every depth, so the expected text follows alphabetical order, not
// declaration order.
TEST(BackupRecords, PreviewAnswerIsOneSortedTree) {
  ipc::BackupPreview preview;
  preview.manifest = {2, "1.4.0", "2024-05-01T10:00:00Z", "web", "abc", "busybox:latest", true, {}, {}};
  preview.manifest.volumes = {{"data", "ok", 4096}};
  preview.manifest.bind_mounts = {
      {0, "/srv/web", "/web", false, ipc::BindMountKind::Directory, true, 10, "ok"}};
  // A probe result carries only its tag, except unknown, which also carries a reason; tag names
  // use snake_case, such as non_empty.
  preview.bind_mounts = {{0, "/srv/web", "/web", false, ipc::BindMountKind::Directory, true, 10,
                          {"/srv/web", {ipc::TargetProbeNonEmpty{}}}},
                         {1, "/etc/app.conf", "/app.conf", true, ipc::BindMountKind::File, false, 0,
                          {"/etc/app.conf", {ipc::TargetProbeUnknown{"permission denied"}}}}};
  preview.bind_mounts_binds_count = 1;
  preview.network_warnings = {{"backend", {"driver", "labels"}}};
  preview.container_name_conflict = true;
  preview.suggested_name = "web-restored";
  preview.volume_conflicts = {"data"};
  preview.port_bindings = {{"", 8080, 80, "tcp"}};
  preview.port_conflicts = {8080};

  EXPECT_EQ(
      ipc::to_tree(preview).dump(),
      R"({"bindMounts":[)"
      R"({"containerPath":"/web","hasData":true,"index":0,"kind":"directory","originalHostPath":"/srv/web",)"
      R"("readOnly":false,"sizeBytes":10,"targetProbe":{"path":"/srv/web","result":{"result":"non_empty"}}},)"
      R"({"containerPath":"/app.conf","hasData":false,"index":1,"kind":"file","originalHostPath":"/etc/app.conf",)"
      R"("readOnly":true,"sizeBytes":0,"targetProbe":{"path":"/etc/app.conf","result":{"reason":"permission denied","result":"unknown"}}}],)"
      R"("bindMountsBindsCount":1,"containerNameConflict":true,)"
      R"("manifest":{"bindMounts":[{"containerPath":"/web","hostPath":"/srv/web","included":true,"index":0,)"
      R"("kind":"directory","readOnly":false,"sizeBytes":10,"status":"ok"}],"containerId":"abc",)"
      R"("containerName":"web","createdAt":"2024-05-01T10:00:00Z","image":"busybox:latest",)"
      R"("kestrelynVersion":"1.4.0","pausedDuringBackup":true,"version":2,)"
      R"("volumes":[{"name":"data","sizeBytes":4096,"status":"ok"}]},)"
      R"("networkWarnings":[{"mismatchedFields":["driver","labels"],"name":"backend"}],)"
      R"("portBindings":[{"containerPort":80,"hostIp":"","hostPort":8080,"protocol":"tcp"}],)"
      R"("portConflicts":[8080],"suggestedName":"web-restored","volumeConflicts":["data"]})");

  // An archive without bind mounts still answers every key.
  const ipc::Json empty = ipc::to_tree(ipc::BackupPreview{});
  // A default preview still writes bindMounts as an empty array and the count as 0, rather than
  // leaving them out.
  EXPECT_EQ(empty["bindMounts"], ipc::Json::array());
  EXPECT_EQ(empty["bindMountsBindsCount"], 0);
}

// A missing reason on unknown is refused. nonEmpty is not a variant, since the names are compared
// exactly.
TEST(BackupRecords, TargetProbeTagsOnlyUnknownWithAReason) {
  kestrelyn::test::run_cases({
      reads(R"({"path":"/p","result":{"result":"missing"}})", ipc::ProbedPath{"/p", {ipc::TargetProbeMissing{}}}),
      reads(R"({"path":"/p","result":{"result":"empty"}})", ipc::ProbedPath{"/p", {ipc::TargetProbeEmpty{}}}),
      reads(R"({"path":"/p","result":{"reason":"timeout","result":"unknown"}})",
            ipc::ProbedPath{"/p", {ipc::TargetProbeUnknown{"timeout"}}}),
      fails<ipc::ProbedPath>(R"({"path":"/p","result":{"result":"unknown"}})", "missing field `reason`"),
      fails<ipc::ProbedPath>(
          R"({"path":"/p","result":{"result":"nonEmpty"}})",
          "unknown variant `nonEmpty`, expected one of `missing`, `empty`, `non_empty`, `unknown`"),
  });
  // The compact form of a variant without fields is just its tag.
  EXPECT_EQ(ipc::to_compact(ipc::TargetProbe{ipc::TargetProbeEmpty{}}), R"({"result":"empty"})");
}

// Writing to a tree and reading back gives an equal value. Status strings pass through unchecked,
// while kind names must be lower case.
TEST(BackupRecords, TargetsPreviewReadsBackWhatTheDaemonWrites) {
  const ipc::BackupTargetsPreview targets{
      {{"data", "ok", 4096}},
      {{0, "/srv/web", "/web", false, ipc::BindMountKind::Directory, true, 10, "ok"},
       {1, "/var/run/docker.sock", "/var/run/docker.sock", false, ipc::BindMountKind::Other, false, 0,
        "skipped:docker-socket"}}};
  auto read = ipc::from_tree<ipc::BackupTargetsPreview>(ipc::to_tree(targets));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, targets);
  kestrelyn::test::run_cases({
      fails<ipc::BackupTargetsPreview>(R"({"volumes":[]})", "missing field `bindMounts`"),
      fails<ipc::BackupTargetsPreview>(
          R"({"volumes":[],"bindMounts":[{"index":0,"hostPath":"/h","containerPath":"/c","readOnly":false,"kind":"File","included":true,"sizeBytes":0,"status":"ok"}]})",
          "unknown variant `File`, expected one of `directory`, `file`, `other`"),
  });
}
