// `kestrelyn container backup` and `container restore` through the real daemon against the
// private engine: the archive's members, what the engine is left with, the one-backup-per-
// container guard, cancellation by a client that goes away, and the targets and preview.

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/build_paths.hpp"
#include "tests/e2e/cli_commands_session.hpp"
#include "tests/support/text_lines.hpp"

namespace kestrelyn::test {
namespace {

namespace fs = std::filesystem;

// Strips only trailing newlines and spaces, so docker output such as an id or a status compares
// with a plain string; leading whitespace stays.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Runs the docker CLI against the given engine. A failure is recorded as a test failure but does
// not stop the test, and the trimmed stdout is still returned.
std::string docker_out(const DockerFixture& engine, std::vector<std::string> args) {
  auto result = run_docker(engine, std::move(args));
  EXPECT_TRUE(result.ok()) << result.describe();
  return trimmed(result.out);
}

// A running busybox container with a named volume and a bind-mounted folder, both holding
// data; everything it made is removed with it.
struct Workload {
  // Order matters: the image tag must exist before run, and the bind folder and its file must
  // exist before the container mounts them. The volume is filled by exec inside the running
  // container, so the data goes in through the mount. With volume_megabytes 96, head writes 96 MiB
  // of random bytes to blob.
  explicit Workload(const DockerFixture& fixture, std::size_t volume_megabytes = 1) : engine(fixture) {
    name = unique_name("kbak");
    volume = name + "-data";
    // An image of its own: a restore re-tags the archived reference, which must not move the
    // shared test image.
    image = name + "-image:v1";
    docker_out(engine, {"tag", "kestrelyn-test/busybox:latest", image});
    // bind_dir is already set from dir here, since both members are declared and initialised
    // before the body runs.
    fs::create_directories(bind_dir);
    ::chmod(bind_dir.c_str(), 0755);
    write_file(bind_dir / "site.txt", "bind content\n");
    docker_out(engine, {"volume", "create", volume});
    docker_out(engine, {"run", "-d", "--name", name, "-v", volume + ":/var/data", "-v",
                        bind_dir.string() + ":/srv/site", image, "sleep", "3600"});
    // Random data compresses badly, so a larger volume keeps a run busy for a while.
    docker_out(engine, {"exec", name, "sh", "-c",
                        "echo volume content > /var/data/note.txt && head -c " + std::to_string(volume_megabytes) +
                            "m /dev/urandom > /var/data/blob"});
  }
  // Failures are ignored because a test may already have removed an item or never created it.
  // Containers go first so that no container still uses the volumes when they are removed, and the
  // -restored volume made by a renaming restore is removed too.
  ~Workload() {
    for (const auto& container : extra_containers) (void)run_docker(engine, {"rm", "-f", container});
    (void)run_docker(engine, {"rm", "-f", name});
    for (const auto& v : {volume, volume + "-restored"}) (void)run_docker(engine, {"volume", "rm", "-f", v});
    (void)run_docker(engine, {"rmi", "-f", image});
  }

  // Compares the inspected status text, so a paused or exited container reads as not running.
  bool running() const { return docker_out(engine, {"inspect", "-f", "{{.State.Status}}", name}) == "running"; }

  // Helpers that mount this workload's volume or the one a renaming restore makes, and images
  // committed for it.
  bool leftovers() const {
    // Only helper containers carrying the backup label and mounting one of the two volumes count.
    // The workload's own container, started without that label, is not reported.
    auto helpers = docker_out(engine, {"ps", "-aq", "--filter", "label=kestrelyn.backup=true", "--filter",
                                       "volume=" + volume, "--filter", "volume=" + volume + "-restored"});
    // Committed images are looked up under the repository kestrelyn-backup/<container name>.
    auto images = docker_out(engine, {"images", "-q", "kestrelyn-backup/" + name});
    return !helpers.empty() || !images.empty();
  }

  DockerFixture engine;
  TempDir dir{"kbak"};
  fs::path bind_dir = dir.path() / "site";
  std::string name;
  std::string volume;
  std::string image;
  std::vector<std::string> extra_containers;
};

// Always passes --include-all-safe-bind-mounts so the bind folder is archived; extra flags are
// appended after it.
ProcessResult backup(const CliSession& session, const Workload& work, const fs::path& output,
                     std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"container", "backup", work.name, "--output", output.string(),
                                   "--include-all-safe-bind-mounts"};
  args.insert(args.end(), more.begin(), more.end());
  return session.run(args);
}

// tar lists member names in archive order, one per line, so comparing the vector also checks their
// order.
std::vector<std::string> archive_members(const fs::path& archive) {
  auto listed = run_process({"tar", "-tzf", archive.string()});
  EXPECT_TRUE(listed.ok()) << listed.describe();
  return lines_of(listed.out);
}

TEST(BackupRestore, BackupWritesTheArchiveAndLeavesTheEngineAsItWas) {
  REQUIRE_FIXTURE("docker");
  const auto engine = docker_fixture();
  Workload work(engine);
  CliSession session;
  session.start_daemon(engine);
  const auto output = work.dir.path() / "web.tar.gz";

  auto done = backup(session, work, output);
  ASSERT_TRUE(done.ok()) << done.describe();
  const auto lines = lines_of(done.out);
  // Only lines starting with "[" are collected, so exactly these six stage lines must appear, in
  // this order, and no other bracketed line.
  const std::vector<std::string> stages = {"[1/7] Inspecting container", "[2/7] Committing container",
                                           "[3/7] Exporting image", "[4/7] Backing up volume: " + work.volume,
                                           "[5/7] Backing up bind mount: " + work.bind_dir.string(),
                                           "[6/7] Packing archive"};
  std::vector<std::string> seen;
  bool bytes = false;
  for (const auto& line : lines) {
    if (line.starts_with("[")) seen.push_back(line);
    // At least one progress line of the form "written N bytes" must appear.
    if (line.starts_with("written ") && line.ends_with(" bytes")) bytes = true;
  }
  EXPECT_EQ(seen, stages) << done.out;
  EXPECT_TRUE(bytes) << done.out;
  ASSERT_FALSE(lines.empty());
  struct stat info{};
  ASSERT_EQ(::stat(output.c_str(), &info), 0);
  // The last line reports the archive's size as stat sees it; a 4096-byte file, for example, ends
  // the line with "(4096 bytes)".
  EXPECT_EQ(lines.back(), "backup completed: " + output.string() + " (" + std::to_string(info.st_size) + " bytes)");
  // Only the permission bits are compared: owner read and write, nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the archive holds environment and data";

  // The directories volumes/ and bind_mounts/ are members of their own. Volume archives are named
  // after the volume, and bind mounts by their index from 0.
  EXPECT_EQ(archive_members(output),
            (std::vector<std::string>{"manifest.json", "config.json", "image.tar", "volumes/",
                                      "volumes/" + work.volume + ".tar.gz", "bind_mounts/", "bind_mounts/0.tar.gz"}));
  EXPECT_TRUE(work.running()) << "unpaused after the copy";
  EXPECT_TRUE(eventually([&] { return !work.leftovers(); })) << "no helper or committed image is left";

  // The same output again is refused before anything happens on the engine.
  const auto before = fs::last_write_time(output);
  auto again = backup(session, work, output);
  EXPECT_EQ(again.exit_code, 1) << again.describe();
  EXPECT_NE(again.err.find("outputPath already exists: " + output.string()), std::string::npos) << again.err;
  EXPECT_EQ(fs::last_write_time(output), before);
  // No committed image exists either, so the refusal came before the commit stage.
  EXPECT_TRUE(docker_out(engine, {"images", "-q", "kestrelyn-backup/" + work.name}).empty());

  auto targets = session.run({"container", "backup-targets", work.name});
  ASSERT_TRUE(targets.ok()) << targets.describe();
  // json_out parses the command's stdout. Volumes are reported by name, size and status, and bind
  // mounts by host path, kind and status.
  const auto answer = json_out(targets);
  EXPECT_EQ(answer["volumes"], (ipc::Json::array({{{"name", work.volume}, {"sizeBytes", 0}, {"status", "ok"}}})));
  ASSERT_EQ(answer["bindMounts"].size(), 1u) << answer.dump();
  EXPECT_EQ(answer["bindMounts"][0]["hostPath"], work.bind_dir.string());
  EXPECT_EQ(answer["bindMounts"][0]["kind"], "directory");
  EXPECT_EQ(answer["bindMounts"][0]["status"], "ok");

  auto preview = session.run({"container", "backup-preview", output.string()});
  ASSERT_TRUE(preview.ok()) << preview.describe();
  const auto shown = json_out(preview);
  EXPECT_EQ(shown["manifest"]["containerName"], work.name);
  // The original container and volume still exist. The preview therefore reports a name conflict,
  // suggests the name with -restored appended and lists the volume as a conflict, and its probe of
  // the bind target finds the folder non-empty.
  EXPECT_EQ(shown["containerNameConflict"], true);
  EXPECT_EQ(shown["suggestedName"], work.name + "-restored");
  EXPECT_EQ(shown["volumeConflicts"], ipc::Json::array({work.volume}));
  ASSERT_EQ(shown["bindMounts"].size(), 1u);
  EXPECT_EQ(shown["bindMounts"][0]["hasData"], true);
  EXPECT_EQ(shown["bindMounts"][0]["targetProbe"]["result"]["result"], "non_empty");

  // --pretty renders tables: a Volumes section first, then, after a blank line, a Bind Mounts
  // section with INDEX and HOST PATH columns.
  auto pretty = session.run({"--pretty", "container", "backup-targets", work.name});
  ASSERT_TRUE(pretty.ok()) << pretty.describe();
  EXPECT_TRUE(pretty.out.starts_with("Volumes\nVOLUME")) << pretty.out;
  EXPECT_NE(pretty.out.find("\n\nBind Mounts\nINDEX  HOST PATH"), std::string::npos) << pretty.out;
}

TEST(BackupRestore, RestoreUnderANewNameBringsBackVolumeAndBindData) {
  REQUIRE_FIXTURE("docker");
  const auto engine = docker_fixture();
  Workload work(engine);
  CliSession session;
  session.start_daemon(engine);
  const auto output = work.dir.path() / "web.tar.gz";
  auto done = backup(session, work, output);
  ASSERT_TRUE(done.ok()) << done.describe();

  // Changed after the backup: overwrite must put the archived content back.
  docker_out(engine, {"exec", work.name, "sh", "-c", "echo changed > /var/data/note.txt; touch /var/data/extra"});
  const auto new_bind = work.dir.path() / "restored-site";
  const std::string restored = work.name + "-copy";
  // Registered before the restore runs, so the destructor removes the restored container even if
  // an assertion below returns early.
  work.extra_containers.push_back(restored);

  // Without --yes the restore is refused with exit 1.
  auto refused = session.run({"container", "restore", output.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("restore requires --yes"), std::string::npos) << refused.err;

  // --bind-mount 0=<path> sends bind mount index 0 to a new folder, so the original bind folder is
  // not touched. overwrite replaces the existing volume's content.
  auto run = session.run({"--yes", "container", "restore", output.string(), "--name", restored, "--volume-strategy",
                          "overwrite", "--bind-mount", "0=" + new_bind.string()});
  ASSERT_TRUE(run.ok()) << run.describe();
  const auto lines = lines_of(run.out);
  ASSERT_FALSE(lines.empty());
  // The last output line is the new container's full id, checked against inspect. The container is
  // left created, not started.
  const std::string id = lines.back();
  EXPECT_EQ(docker_out(engine, {"inspect", "-f", "{{.Id}}", restored}), id);
  EXPECT_EQ(docker_out(engine, {"inspect", "-f", "{{.State.Status}}", restored}), "created");
  EXPECT_NE(run.out.find("[4/6] Restoring bind mount: " + new_bind.string()), std::string::npos) << run.out;

  EXPECT_EQ(read_file(new_bind / "site.txt"), "bind content\n");
  // A throwaway container reads the volume. note.txt must hold the archived text, and ls must show
  // only blob and note.txt, so the extra file made after the backup is gone.
  auto volume_files = run_docker(engine, {"run", "--rm", "-v", work.volume + ":/v", "kestrelyn-test/busybox:latest",
                                          "sh", "-c", "cat /v/note.txt; ls /v; md5sum /v/blob"});
  auto original = run_docker(engine, {"exec", work.name, "md5sum", "/var/data/blob"});
  ASSERT_TRUE(volume_files.ok()) << volume_files.describe();
  EXPECT_TRUE(volume_files.out.starts_with("volume content\nblob\nnote.txt\n")) << volume_files.out;
  // The search for the line start begins before the final newline, so this takes the last line;
  // its first 32 characters are the md5 hex digest. It is compared with the running container's
  // digest of blob, which was not changed after the backup.
  EXPECT_EQ(volume_files.out.substr(volume_files.out.find_last_of('\n', volume_files.out.size() - 2) + 1, 32),
            original.out.substr(0, 32));
  EXPECT_TRUE(eventually([&] { return !work.leftovers(); }));
}

// "skip" and "rename" decide on the volumes that were there before the restore made its
// container: a volume that existed keeps what it holds now, and "rename" puts the archived data
// beside it.
TEST(BackupRestore, SkipAndRenameLeaveTheVolumesThatWereThereAsTheyAre) {
  REQUIRE_FIXTURE("docker");
  const auto engine = docker_fixture();
  Workload work(engine);
  CliSession session;
  session.start_daemon(engine);
  const auto output = work.dir.path() / "kept.tar.gz";
  auto done = backup(session, work, output);
  ASSERT_TRUE(done.ok()) << done.describe();
  docker_out(engine, {"exec", work.name, "sh", "-c", "echo changed > /var/data/note.txt"});

  // skip attaches the existing volume, so the restored container sees "changed". rename creates
  // <volume>-restored holding the archived "volume content".
  const struct {
    const char* strategy;
    std::string volume;  // the volume the restored container gets
    const char* content;
  } cases[] = {
      {"skip", work.volume, "changed"},
      {"rename", work.volume + "-restored", "volume content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strategy);
    const std::string restored = work.name + "-" + c.strategy;
    work.extra_containers.push_back(restored);
    auto run = session.run({"--yes", "container", "restore", output.string(), "--name", restored, "--volume-strategy",
                            c.strategy, "--bind-mount", "0=" + (work.dir.path() / c.strategy).string()});
    ASSERT_TRUE(run.ok()) << run.describe();
    // The template prints only mounts with a Name, and bind mounts have none, so the output is the
    // single volume name.
    EXPECT_EQ(docker_out(engine, {"inspect", "-f", "{{range .Mounts}}{{if .Name}}{{.Name}}{{end}}{{end}}", restored}),
              c.volume);
    auto note = run_docker(engine, {"run", "--rm", "-v", c.volume + ":/v", "kestrelyn-test/busybox:latest", "cat",
                                    "/v/note.txt"});
    ASSERT_TRUE(note.ok()) << note.describe();
    EXPECT_EQ(trimmed(note.out), c.content);
  }
  auto original = run_docker(engine, {"exec", work.name, "cat", "/var/data/note.txt"});
  EXPECT_EQ(trimmed(original.out), "changed") << "the volume that was there keeps what it held";
}

TEST(BackupRestore, OneBackupAtATimeAndAClientThatLeavesCancels) {
  REQUIRE_FIXTURE("docker");
  const auto engine = docker_fixture();
  // 96 MiB of random data keeps the volume stage long enough for the second client and the kill to
  // land during it.
  Workload work(engine, 96);
  CliSession session;
  session.start_daemon(engine);
  const auto output = work.dir.path() / "slow.tar.gz";
  const auto log = work.dir.path() / "first.log";
  // An archive from before: the run overwrites it, so cancelling must leave it as it was.
  write_file(output, "previous archive\n");
  // --force lets the run replace the existing output. The CLI is started as a background process
  // so it can be killed mid-run.
  std::vector<std::string> args = {kestrelyn::test::cli_binary(), "container", "backup", work.name, "--output", output.string(),
                                   "--force"};
  auto first = BackgroundProcess::start(args, log, session.options());
  ASSERT_TRUE(first.started()) << first.spawn_error();
  // The volume stage comes while the run holds its key, with the volume's copy still ahead.
  ASSERT_TRUE(eventually([&] { return read_file(log).find("Backing up volume") != std::string::npos; }, 120s))
      << read_file(log);

  // The output path is different, so the refusal comes from the per-container guard and not from
  // the existing output.
  auto second = session.run({"container", "backup", work.name, "--output", (work.dir.path() / "other.tar.gz").string()});
  EXPECT_EQ(second.exit_code, 1) << second.describe();
  EXPECT_NE(second.err.find("backup already running for container "), std::string::npos) << second.err;

  // The client goes away mid-run: the daemon stops, cleans up and changes nothing.
  first.stop(SIGKILL, 0ms);
  EXPECT_TRUE(eventually([&] { return !work.leftovers(); }, 60s));
  EXPECT_TRUE(work.running());
  EXPECT_EQ(read_file(output), "previous archive\n");
  // Nor a hidden sibling of the output that the archive was being packed into.
  for (const auto& entry : fs::directory_iterator(work.dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("." + output.filename().string())) << entry.path();
  }
}

// A busy workload backed up through a daemon of its own, for restores caught in their middle,
// and the name they restore it under; `archive` is empty when the backup failed, which is
// reported.
struct ArchivedWorkload {
  // The backup runs in the constructor through this object's own session. restored is added to
  // extra_containers so the workload's destructor removes it. work is declared before session, so
  // session is destroyed first.
  ArchivedWorkload(const DockerFixture& engine, const std::string& suffix) : work(engine, 96) {
    session.start_daemon(engine);
    const auto output = work.dir.path() / "big.tar.gz";
    auto done = backup(session, work, output);
    EXPECT_TRUE(done.ok()) << done.describe();
    if (done.ok()) archive = output;
    restored = work.name + suffix;
    work.extra_containers.push_back(restored);
  }

  Workload work;
  CliSession session;
  fs::path archive;
  std::string restored;
};

TEST(BackupRestore, ARestoreWhoseClientLeavesRemovesTheNewContainer) {
  REQUIRE_FIXTURE("docker");
  const auto engine = docker_fixture();
  ArchivedWorkload setup(engine, "-gone");
  ASSERT_FALSE(setup.archive.empty());
  // The structured binding names the four members in declaration order; output is the archive
  // path.
  const auto& [work, session, output, restored] = setup;

  const auto log = work.dir.path() / "restore.log";
  std::vector<std::string> args = {kestrelyn::test::cli_binary(), "--yes", "container", "restore", output.string(), "--name",
                                   restored, "--volume-strategy", "rename"};
  auto running = BackgroundProcess::start(args, log, session.options());
  ASSERT_TRUE(running.started());
  // Waiting for "Restoring volumes" makes the kill land during the volume stage.
  ASSERT_TRUE(eventually([&] { return read_file(log).find("Restoring volumes") != std::string::npos; }, 120s))
      << read_file(log);
  running.stop(SIGKILL, 0ms);
  // inspect failing means no container named restored exists any more.
  EXPECT_TRUE(eventually([&] { return !run_docker(engine, {"inspect", restored}).ok(); }, 60s))
      << "the created container is rolled back";
  EXPECT_TRUE(eventually([&] { return !work.leftovers(); }, 60s)) << "no helper container stays behind";
}

// The daemon told to stop while a run is in its middle: the run is cancelled, and the daemon
// waits while it cleans up as for a client that leaves; its working folder, which holds the
// container's environment and volume data, goes too.
TEST(BackupRestore, ADaemonStoppedMidRunLeavesNothingBehind) {
  REQUIRE_FIXTURE("docker");
  const auto engine = docker_fixture();
  ArchivedWorkload setup(engine, "-stopped");
  ASSERT_FALSE(setup.archive.empty());
  const auto& work = setup.work;
  const auto& archive = setup.archive;
  const auto& restored = setup.restored;

  // Both directions get the same check. Each case starts its own session, because SIGTERM ends the
  // daemon of that case.
  struct Case {
    const char* name;
    std::vector<std::string> command;
    const char* stage;
  } cases[] = {
      {"backup", {"container", "backup", work.name, "--output", (work.dir.path() / "cut.tar.gz").string()},
       "Backing up volume"},
      {"restore", {"--yes", "container", "restore", archive.string(), "--name", restored, "--volume-strategy", "rename"},
       "Restoring volumes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliSession session;
    session.start_daemon(engine);
    const auto log = work.dir.path() / (std::string(c.name) + ".log");
    std::vector<std::string> args = {kestrelyn::test::cli_binary()};
    args.insert(args.end(), c.command.begin(), c.command.end());
    auto running = BackgroundProcess::start(args, log, session.options());
    ASSERT_TRUE(running.started()) << running.spawn_error();
    ASSERT_TRUE(eventually([&] { return read_file(log).find(c.stage) != std::string::npos; }, 120s))
        << read_file(log);
    // The daemon's temporary root must hold the run's folder before the signal, so finding it
    // empty afterwards shows a real removal.
    ASSERT_FALSE(fs::is_empty(session.temporary_root())) << "the run has its working folder";

    // SIGTERM goes to the daemon, not to the client. The daemon must exit with code 0 within 60
    // seconds, after the run has cleaned up.
    session.daemon().send(SIGTERM);
    auto exit = session.daemon().wait_exit(60s);
    ASSERT_TRUE(exit.has_value()) << "the daemon did not stop";
    EXPECT_EQ(exit->code, 0) << session.daemon().stderr_text();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(session.temporary_root())) left.push_back(entry.path().string());
    EXPECT_TRUE(left.empty()) << "left behind: " << ::testing::PrintToString(left);
    // In the backup case no container named restored is created; in the restore case this shows
    // the rollback.
    EXPECT_FALSE(run_docker(engine, {"inspect", restored}).ok()) << "the created container is rolled back";
    EXPECT_FALSE(work.leftovers()) << "no helper container stays behind";
    // The backup's output must not exist after the stop, whether finished or partly written.
    EXPECT_FALSE(fs::exists(work.dir.path() / "cut.tar.gz"));
    // The client, whose daemon has already exited, is killed at the end of each case.
    running.stop(SIGKILL, 0ms);
  }
  // The workload container stays running through both interrupted runs.
  EXPECT_TRUE(work.running());
}

}  // namespace
}  // namespace kestrelyn::test
