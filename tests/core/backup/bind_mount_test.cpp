/*
 * Covers the backup code that handles bind mounts, port mappings and helper mount sources:
 * discovering bind rows from inspect JSON, default exclusions, finalizing rows, building restore
 * previews, rewriting HostConfig sources, converting port bindings and checking helper mount
 * sources. Each test feeds JSON shaped like engine output, or small hand-built rows, through one
 * function and compares a compact text, a JSON dump or an error text with a fixed expectation. The
 * restore tests build a preview from a config and then hand it back to the rewrite, so the preview
 * must still match the HostConfig it was built from.
 */
#include "core/backup/bind_mount.hpp"

#include <gtest/gtest.h>

#include "core/backup/helper.hpp"
#include "core/backup/ports.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::backup {
namespace {

using ipc::BindMountKind;
using Json = ipc::Json;

// Renders each row as "index:host>container", adding ":ro" when read-only, separated by spaces,
// then appends the Binds count. For example, index 1 with /b on /z read-only gives "1:/b>/z:ro ",
// and a result with no rows gives just "binds=0".
std::string rows_text(const types::DiscoveredBindMounts& found) {
  std::string text;
  for (const auto& row : found.rows) {
    text += std::to_string(row.index) + ":" + row.host_path + ">" + row.container_path + (row.read_only ? ":ro" : "") + " ";
  }
  return text + "binds=" + std::to_string(found.binds_count);
}

// The expectations show that rows from HostConfig.Binds come first and rows from Mounts follow.
// Numbering carries on across both lists, and binds_count counts only the rows taken from Binds.
// In the first case /a and /b become 0 and 1, the skipped "vol:/y" takes no number, and the mount
// /c gets 2 with binds=2.
TEST(BindMountDiscovery, ReadsBindsThenBindMountsAndNumbersThem) {
  const struct {
    const char* rule;
    Json inspect;
    const char* expected;
  } cases[] = {
      {"binds first, volumes and relative sources skipped, then bind mounts",
       Json::parse(R"({"HostConfig":{"Binds":["/a:/x","vol:/y","/b:/z:ro"],
                      "Mounts":[{"Type":"bind","Source":"/c","Target":"/w"}]}})"),
       "0:/a>/x 1:/b>/z:ro 2:/c>/w binds=2"},
      {"option lists: ro among others, RO is not read-only",
       Json::parse(R"({"HostConfig":{"Binds":["/s:/d:z,ro","/s:/d:RO","/s:","/s","C:\\data:/data"]}})"),
       "0:/s>/d:ro 1:/s>/d 2:/s> binds=3"},
      {"mount types in any case; volume and target-less binds skipped; ReadOnly read",
       Json::parse(R"({"HostConfig":{"Mounts":[{"Type":"Bind","Source":"/m","Target":"/t","ReadOnly":true},
                      {"Type":"volume","Source":"/v","Target":"/t"},{"Type":"bind","Source":"/n"},
                      {"Type":"bind","Source":"named","Target":"/t"}]}})"),
       "0:/m>/t:ro binds=0"},
      {"a source named like a volume is not a bind",
       Json::parse(R"({"HostConfig":{"Binds":["/data:/data"],"Mounts":[{"Type":"bind","Source":"/data","Target":"/t"}]}})"),
       "binds=0"},
      {"no host config", Json::parse(R"({"Id":"x"})"), "binds=0"},
  };
  // The volume set is rebuilt for each case, so the extra name added for one case does not leak
  // into the next.
  for (const auto& c : cases) {
    bind_mount::VolumeNames names{"vol"};
    // Only the case whose rule text starts with "a source named" registers "/data" as a volume
    // name. That makes both its Binds entry and its Mounts entry count as volumes, so no rows
    // remain. Renaming that rule silently changes this setup.
    if (std::string(c.rule).starts_with("a source named")) names.insert("/data");
    EXPECT_EQ(rows_text(bind_mount::discover_bind_mount_rows_with_split(c.inspect, names)), c.expected) << c.rule;
  }
}

// The first case reads the kind before the socket name: a docker.sock of kind Other reports
// non-regular, while the same path as a Directory reports docker-socket. Paths match whole
// components: "/proc" is excluded but "/process" is not, and "/etc/localtime" is excluded but
// "/etc/localtime.bak" and "/etc" are not. A File kind on an ordinary path gives file-mount, and
// nullopt means the row is kept.
TEST(BindMountDiscovery, DefaultExclusionsInTheirOrder) {
  const struct {
    const char* path;
    BindMountKind kind;
    std::optional<std::string_view> reason;
  } cases[] = {
      {"/var/run/docker.sock", BindMountKind::Directory, "docker-socket"},
      {"/var/run/docker.sock", BindMountKind::Other, "non-regular"},
      {"/home/u/docker.socket", BindMountKind::Directory, "docker-socket"},
      {"/run", BindMountKind::Directory, "system-path"},
      {"/dev/shm", BindMountKind::Directory, "system-path"},
      {"/proc", BindMountKind::Directory, "system-path"},
      {"/process", BindMountKind::Directory, std::nullopt},
      {"/etc/localtime", BindMountKind::Directory, "system-config"},
      {"/etc/localtime.bak", BindMountKind::Directory, std::nullopt},
      {"/etc", BindMountKind::Directory, std::nullopt},
      {"/srv/app", BindMountKind::File, "file-mount"},
      {"/srv/app", BindMountKind::Directory, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bind_mount::is_excluded_by_default(c.path, c.kind), c.reason) << c.path;
  }
}

// Rows 0, 3 and 4 are selected. Kind decides first: the selected File row 3 and the selected Other
// row 4 are still skipped, as file-mount and non-regular. Among directories, selection wins: the
// selected /proc row 0 ends up included as "ok", even though it is a system path. Unselected rows
// report their default-exclusion reason if they have one (/dev/shm gives system-path), and
// otherwise skipped:user (/srv).
TEST(BindMountDiscovery, FinalizationFollowsKindThenSelection) {
  std::vector<types::ArchiveBindMountBackupInfo> rows = {
      {0, "/proc", "/p", false, BindMountKind::Directory, false, 0, ""},
      {1, "/srv", "/s", false, BindMountKind::Directory, true, 0, "ok"},
      {2, "/dev/shm", "/d", false, BindMountKind::Directory, true, 0, "ok"},
      {3, "/etc/hosts", "/h", false, BindMountKind::File, false, 0, ""},
      {4, "/gone", "/g", false, BindMountKind::Other, false, 0, "skipped:probe-failed"},
  };
  bind_mount::finalize_bind_mount_backup_rows(rows, {0, 3, 4});
  const std::pair<bool, const char*> expected[] = {{true, "ok"},
                                                   {false, "skipped:user"},
                                                   {false, "skipped:system-path"},
                                                   {false, "skipped:file-mount"},
                                                   {false, "skipped:non-regular"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].included, expected[i].first) << i;
    EXPECT_EQ(rows[i].status, expected[i].second) << i;
  }
}

// Every manifest built here lists the single volume "vol", and its bind rows come from the caller.
types::ArchiveBackupManifest manifest_with(std::vector<types::ArchiveBindMountBackupInfo> rows) {
  types::ArchiveBackupManifest manifest;
  manifest.volumes = {{"vol", "ok", 10}};
  manifest.bind_mounts = std::move(rows);
  return manifest;
}

// The archived row for /a:/x keeps its index 4. Its size of 99 comes from the manifest, and
// has_data depends on "bind_mounts/4.tar.gz" being among the archive members. The rows that are
// new in the config are numbered after the highest archived index: /new gets 5 and the mount
// /other gets 6. "vol:/v" is left out, so only /a and /new count as binds (2). A new row starts
// with an "unknown" target probe.
TEST(BindMountRestore, RowsTakeArchivedIndicesAndNumberNewOnesAfterThem) {
  const auto config = Json::parse(R"({"HostConfig":{"Binds":["/a:/x","/new:/n","vol:/v"],
                                      "Mounts":[{"Type":"bind","Source":"/other","Target":"/o"}]}})");
  auto manifest = manifest_with({{4, "/a", "/x", false, BindMountKind::Directory, true, 99, "ok"}});
  auto with_data = bind_mount::build_restore_bind_mount_rows(config, manifest, {"bind_mounts/4.tar.gz"});
  ASSERT_EQ(with_data.rows.size(), 3u);
  EXPECT_EQ(with_data.binds_count, 2u);
  EXPECT_EQ(with_data.rows[0].index, 4u);
  EXPECT_TRUE(with_data.rows[0].has_data);
  EXPECT_EQ(with_data.rows[0].size_bytes, 99u);
  EXPECT_EQ(with_data.rows[1].index, 5u);
  EXPECT_FALSE(with_data.rows[1].has_data);
  EXPECT_EQ(with_data.rows[2].index, 6u);
  EXPECT_EQ(ipc::to_compact(with_data.rows[1].target_probe),
            R"({"path":"/new","result":{"result":"unknown","reason":"Not checked yet"}})");
  // The member list holds only the directory entry, not "4.tar.gz", so the archived row is
  // reported without data.
  auto without = bind_mount::build_restore_bind_mount_rows(config, manifest, {"bind_mounts/"});
  EXPECT_FALSE(without.rows[0].has_data) << "a row whose member is missing has no data";
}

// With an empty manifest the preview numbers the host-path entries 0 for the /old bind and 1 for
// the /m mount, and remaps are keyed by those indices. Entries for the volume "vol" are never
// rows, so they pass through untouched.
TEST(BindMountRestore, RewriteRemapsBindsAndMountsOrRefusesAPreviewOutOfSync) {
  const auto host_config = Json::parse(R"({"Binds":["/old:/data:ro","vol:/v"],
                                           "Mounts":[{"Type":"bind","Source":"/m","Target":"/t","ReadOnly":true},
                                                     {"Type":"volume","Source":"vol","Target":"/w"}]})");
  const auto config = Json{{"HostConfig", host_config}};
  auto preview = bind_mount::build_restore_bind_mount_rows(config, manifest_with({}), {});
  const bind_mount::VolumeNames names{"vol"};
  ipc::BindMountRemap to_new{0, "/new", true};

  const struct {
    const char* rule;
    std::map<std::uint32_t, ipc::BindMountRemap> remaps;
    const char* expected;
  } cases[] = {
      {"remapped bind keeps its target and options; unmapped mount dropped",
       {{0, to_new}},
       R"({"Binds":["/new:/data:ro","vol:/v"],"Mounts":[{"Source":"vol","Target":"/w","Type":"volume"}]})"},
      {"no remap drops every host-path bind",
       {},
       R"({"Binds":["vol:/v"],"Mounts":[{"Source":"vol","Target":"/w","Type":"volume"}]})"},
      {"a remapped mount keeps its other settings",
       {{1, ipc::BindMountRemap{1, "/mm", false}}},
       R"({"Binds":["vol:/v"],"Mounts":[{"ReadOnly":true,"Source":"/mm","Target":"/t","Type":"bind"},{"Source":"vol","Target":"/w","Type":"volume"}]})"},
  };
  for (const auto& c : cases) {
    auto rewritten = bind_mount::rewrite_bind_mount_sources(host_config, preview, c.remaps, names);
    ASSERT_TRUE(rewritten) << c.rule << ": " << rewritten.error().text;
    EXPECT_EQ(rewritten->dump(), c.expected) << c.rule;
  }

  // A config whose only bind is a host path, given no remap, loses that bind. The list that is
  // left empty is then removed rather than kept as an empty array.
  auto only_binds = bind_mount::rewrite_bind_mount_sources(Json::parse(R"({"Binds":["/a:/b"]})"),
                                                           bind_mount::build_restore_bind_mount_rows(
                                                               Json::parse(R"({"HostConfig":{"Binds":["/a:/b"]}})"),
                                                               manifest_with({}), {}),
                                                           {}, names);
  ASSERT_TRUE(only_binds);
  EXPECT_FALSE(only_binds->contains("Binds")) << "an emptied list is left out";

  // A preview claiming 3 Binds rows but holding only 2 is refused before the HostConfig is
  // compared against it.
  types::RestoreBindMountPreview split = preview;
  split.binds_count = 3;
  split.rows.resize(2);
  auto too_many = bind_mount::rewrite_bind_mount_sources(host_config, split, {}, names);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(error::describe(too_many.error()), "invalid param: bind mount preview split 3 exceeds row count 2");

  // Changing one row's container path makes the preview disagree with the Binds list it came from.
  // The rewrite then refuses it instead of guessing which entry to remap.
  auto changed = preview;
  changed.rows[0].container_path = "/elsewhere";
  auto out_of_sync = bind_mount::rewrite_bind_mount_sources(host_config, changed, {}, names);
  ASSERT_FALSE(out_of_sync);
  EXPECT_EQ(out_of_sync.error().text, "bind mount preview is out of sync with HostConfig.Binds");

  // The target check refuses both an empty string and a relative path, and accepts an absolute
  // one.
  for (const char* bad : {"", "data"}) {
    auto refused = bind_mount::validate_bind_mount_target(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, std::string("Bind mount target must be an absolute path: ") + bad);
  }
  EXPECT_TRUE(bind_mount::validate_bind_mount_target("/data"));
}

// From the expectations: protocols are lowercased and a key without one is read as tcp. A leading
// '+' is accepted, while ports 0, negative values and 65536 are refused. A null binding list is
// skipped, as are host ports given as a number, as an empty string or as "0". The output is
// ordered by container port and then by host port, so 8080 comes before 9000 although the input
// lists 9000 first.
TEST(PortMappings, PreviewSortsPublishedPortsAndSkipsWhatIsNotOne) {
  const auto bindings = Json::parse(R"({
      "80/tcp":[{"HostIp":"","HostPort":"9000"},{"HostIp":"","HostPort":"8080"}],
      "53/UDP":[{"HostIp":"10.0.0.5","HostPort":"5353"}],
      "443/tcp":null, "8080":[{"HostPort":"1"}], "+81/tcp":[{"HostPort":"2"}],
      "0/tcp":[{"HostPort":"3"}], "-80/tcp":[{"HostPort":"4"}], "65536/tcp":[{"HostPort":"5"}],
      "90/tcp":[{"HostPort":90},{"HostPort":""},{"HostPort":"0"}]})");
  std::string seen;
  for (const auto& row : ports::preview_port_mappings_from_host_config(bindings)) {
    seen += std::to_string(row.container_port) + "/" + row.protocol + "->" + row.host_ip + ":" +
            std::to_string(row.host_port) + " ";
  }
  EXPECT_EQ(seen, "53/udp->10.0.0.5:5353 80/tcp->:8080 80/tcp->:9000 81/tcp->:2 8080/tcp->:1 ");
}

TEST(PortMappings, RestoreGroupsBindingsByNormalizedKey) {
  auto mapping = [](std::uint16_t container, std::uint16_t host, std::string protocol) {
    ipc::PortMapping row;
    row.host_ip = "";
    row.host_port = host;
    row.container_port = container;
    row.protocol = std::move(protocol);
    return row;
  };
  // "TCP" and " tcp " are trimmed and lowercased into one "80/tcp" group, and an empty protocol
  // becomes tcp. The udp mapping with host port 0 produces no entry.
  auto grouped = ports::restore_port_bindings_from_mappings({mapping(80, 8080, "TCP"), mapping(80, 8081, " tcp "),
                                                             mapping(53, 0, "udp"), mapping(90, 9090, "")});
  ASSERT_TRUE(grouped);
  EXPECT_EQ(grouped->dump(),
            R"({"80/tcp":[{"HostIp":"","HostPort":"8080"},{"HostIp":"","HostPort":"8081"}],"90/tcp":[{"HostIp":"","HostPort":"9090"}]})");
  // When every mapping is dropped, or none is given, the result is a failure rather than an empty
  // object.
  EXPECT_FALSE(ports::restore_port_bindings_from_mappings({mapping(80, 0, "tcp")}));
  EXPECT_FALSE(ports::restore_port_bindings_from_mappings({}));
  EXPECT_EQ(ports::normalize_port_protocol("  "), "tcp");
  EXPECT_EQ(ports::normalize_port_protocol("Sctp"), "sctp");
}

// A mount source ends up inside a "source:/data" text: anything that could change what gets
// mounted is refused before a helper is created.
TEST(HelperMounts, SourcesThatWouldChangeTheMountAreRefused) {
  // Volume names must be longer than one character and must not start with '-' or contain ':' or
  // '/'. Host paths must be absolute and must not contain ':' or ','. An empty value of either
  // kind is refused.
  const struct {
    helper::HelperMountSource source;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {helper::VolumeSource{"data"}, nullptr},
      {helper::VolumeSource{"my_vol.1-x"}, nullptr},
      {helper::VolumeSource{"a"}, "invalid volume name: a"},
      {helper::VolumeSource{"-v"}, "invalid volume name: -v"},
      {helper::VolumeSource{"data:/etc"}, "invalid volume name: data:/etc"},
      {helper::VolumeSource{"../data"}, "invalid volume name: ../data"},
      {helper::VolumeSource{""}, "invalid volume name: "},
      {helper::HostPathSource{"/srv/data"}, nullptr},
      {helper::HostPathSource{"/srv/a:/etc"}, "host path cannot be mounted: /srv/a:/etc"},
      {helper::HostPathSource{"/srv/a,ro"}, "host path cannot be mounted: /srv/a,ro"},
      {helper::HostPathSource{"srv/data"}, "host path cannot be mounted: srv/data"},
      {helper::HostPathSource{""}, "host path cannot be mounted: "},
  };
  for (const auto& c : cases) {
    auto checked = helper::check_mount_source(c.source);
    // Picks the label from whichever alternative the variant holds: volumes expose a name and host
    // paths expose a path, which the requires-expression tells apart at compile time.
    const std::string shown = std::visit([](const auto& s) -> std::string {
      if constexpr (requires { s.name; }) return "volume " + s.name; else return "path " + s.path;
    }, c.source);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked) << shown;
    } else {
      ASSERT_FALSE(checked) << shown;
      EXPECT_EQ(checked.error().text, c.refusal) << shown;
    }
  }
}

}  // namespace
}  // namespace kestrelyn::backup
