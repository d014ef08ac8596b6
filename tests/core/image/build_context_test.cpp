/*
 * Tests the build-context packer. create_tar_context packs a directory, or a file's directory,
 * into an in-memory tar. pack_build_context first checks the Dockerfile path and picks the
 * context, and build_context_path derives that context from the request. Each test lays out a
 * TempDir, packs it, and reads the tar back with libarchive into a path-keyed map, so names,
 * types, modes, owners, times and contents can be compared. pack_context_directory is also called
 * directly to show that a set cancellation flag stops packing.
 */
#include <map>
#include <string>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "core/image/build_context.hpp"
#include "tests/support/await.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::image::progress {
namespace {

namespace fs = std::filesystem;

// One tar entry as read back. uid starts at -1 rather than 0, so the root-owner check below passes
// only if the archive records 0.
struct Entry {
  unsigned type = 0;  // AE_IFREG, AE_IFLNK, ...
  unsigned perm = 0;
  std::string content;
  std::string link;
  long uid = -1;
  long mtime = 0;
};

// Reads the archive back with libarchive: path -> entry.
std::map<std::string, Entry> read_archive(const std::string& bytes) {
  std::map<std::string, Entry> entries;
  struct archive* reader = archive_read_new();
  archive_read_support_format_tar(reader);
  EXPECT_EQ(archive_read_open_memory(reader, bytes.data(), bytes.size()), ARCHIVE_OK);
  struct archive_entry* entry = nullptr;
  while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
    Entry seen;
    seen.type = archive_entry_filetype(entry);
    seen.perm = archive_entry_perm(entry);
    seen.uid = archive_entry_uid(entry);
    seen.mtime = archive_entry_mtime(entry);
    // Only symlink entries have a target; other entries keep link empty.
    if (const char* link = archive_entry_symlink(entry)) seen.link = link;
    char buffer[4096];
    la_ssize_t n;
    // Data is read until archive_read_data returns 0 at the entry's end, or a negative error. A
    // link has no data.
    while ((n = archive_read_data(reader, buffer, sizeof buffer)) > 0) {
      seen.content.append(buffer, static_cast<std::size_t>(n));
    }
    // Keyed by path, so the map iterates in sorted order, and a repeated path would keep only its
    // last entry.
    entries[archive_entry_pathname(entry)] = seen;
  }
  archive_read_free(reader);
  return entries;
}

std::expected<std::string, error::CoreError> pack(const std::string& path) {
  // The flag is never set, so these packs are not cancelled.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  return test::run_awaitable(create_tar_context(path, cancelled));
}

TEST(BuildContext, KeepsFilesWithModesAndLongNamesStoresLinksAndSkipsTheRest) {
  test::TempDir dir;
  fs::create_directories(dir / "src/deep");
  fs::create_directories(dir / "empty");
  test::write_file(dir / "Dockerfile", "FROM scratch\n");
  test::write_file(dir / "run.sh", "#!/bin/sh\necho hi\n", fs::perms(0755));
  test::write_file(dir / "src/deep/data.txt", "data", fs::perms(0640));
  // 150 characters exceeds the 100-byte name field of a plain ustar header, so reading it back
  // intact shows longer names are handled.
  const std::string long_name(150, 'n');
  test::write_file(dir / "src" / long_name, "long");
  fs::create_symlink("run.sh", dir / "inside-link");
  // Both of these links point outside the context and must be stored as links, not followed.
  fs::create_symlink("/etc/passwd", dir / "outside-link");
  fs::create_directory_symlink("/etc", dir / "outside-dir");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  auto packed = pack(dir.path().string());
  ASSERT_TRUE(packed) << describe(packed.error());
  auto entries = read_archive(*packed);

  std::vector<std::string> names;
  for (const auto& [name, entry] : entries) names.push_back(name);
  // Map order makes this list sorted. The empty directory, the FIFO and any entries for
  // directories themselves are absent.
  EXPECT_EQ(names, (std::vector<std::string>{"Dockerfile", "inside-link", "outside-dir",
                                             "outside-link", "run.sh", "src/deep/data.txt",
                                             "src/" + long_name}));
  EXPECT_EQ(entries["run.sh"].type, AE_IFREG);
  EXPECT_EQ(entries["run.sh"].perm, 0755u);
  EXPECT_EQ(entries["run.sh"].content, "#!/bin/sh\necho hi\n");
  // The owner is written as uid 0 whatever the file's owner, and a real mtime is kept.
  EXPECT_EQ(entries["run.sh"].uid, 0);
  EXPECT_GT(entries["run.sh"].mtime, 0);
  EXPECT_EQ(entries["src/deep/data.txt"].perm, 0640u);
  EXPECT_EQ(entries["src/" + long_name].content, "long");
  // Links travel as links: nothing outside the context is read.
  EXPECT_EQ(entries["outside-link"].type, AE_IFLNK);
  EXPECT_EQ(entries["outside-link"].link, "/etc/passwd");
  EXPECT_TRUE(entries["outside-link"].content.empty());
  EXPECT_EQ(entries["outside-dir"].type, AE_IFLNK);
  EXPECT_EQ(entries["inside-link"].link, "run.sh");
}

TEST(BuildContext, AppliesTheContextsDockerignore) {
  test::TempDir dir;
  fs::create_directories(dir / "node_modules/pkg");
  fs::create_directories(dir / "web/node_modules");
  fs::create_directories(dir / "logs");
  test::write_file(dir / "Dockerfile", "FROM scratch\n");
  test::write_file(dir / "node_modules/pkg/index.js", "x");
  test::write_file(dir / "web/node_modules/a.js", "x");
  test::write_file(dir / "web/app.js", "x");
  test::write_file(dir / "logs/keep.log", "x");
  test::write_file(dir / "a.log", "x");
  test::write_file(dir / "keep.log", "x");
  test::write_file(dir / "secret.env", "x");
  // node_modules drops both node_modules trees. *.log drops a.log, and !keep.log takes keep.log
  // back. logs drops that directory, and the file names itself, so it is left out too.
  test::write_file(dir / ".dockerignore",
                   "node_modules\n*.log\n!keep.log\nlogs\n!logs/keep.log\nsecret.env\n.dockerignore\n");

  auto packed = pack(dir.path().string());
  ASSERT_TRUE(packed) << describe(packed.error());
  std::vector<std::string> names;
  for (const auto& [name, entry] : read_archive(*packed)) names.push_back(name);
  // logs/keep.log stays out: its directory is excluded and never entered.
  EXPECT_EQ(names, (std::vector<std::string>{"Dockerfile", "keep.log", "web/app.js"}));
}

TEST(BuildContext, ContextPathRules) {
  test::TempDir dir;
  test::write_file(dir / "Dockerfile", "FROM scratch\n");
  test::write_file(dir / "a.txt", "a");

  // A path naming a file stands for its directory.
  auto from_file = pack((dir / "Dockerfile").string());
  ASSERT_TRUE(from_file) << describe(from_file.error());
  // Two entries, Dockerfile and a.txt, just as if the directory had been given.
  EXPECT_EQ(read_archive(*from_file).size(), 2u);

  auto missing = pack((dir / "nope").string());
  ASSERT_FALSE(missing);
  // A missing path is an Other error with this exact text, not an Io error.
  EXPECT_EQ(missing.error().kind, error::CoreErrorKind::Other);
  EXPECT_EQ(describe(missing.error()), "Context path does not exist: " + (dir / "nope").string());

  auto params = [](std::string dockerfile, std::optional<std::string> context) {
    ipc::BuildImageParams p;
    p.dockerfile_path = std::move(dockerfile);
    p.context_path = std::move(context);
    return p;
  };
  // An explicit context wins. Otherwise it is the Dockerfile's parent, and "." for a bare name so
  // that the context is never empty.
  EXPECT_EQ(build_context_path(params("/work/app/Dockerfile", std::nullopt)), "/work/app");
  EXPECT_EQ(build_context_path(params("/work/app/Dockerfile", "/elsewhere")), "/elsewhere");
  EXPECT_EQ(build_context_path(params("Dockerfile", std::nullopt)), ".");
  EXPECT_EQ(build_context_path(params("sub/Dockerfile", std::nullopt)), "sub");
}

// The context is the Dockerfile's folder, so a path that names no file must stop the build
// before anything is packed: "/nonexistent" would otherwise pack "/".
TEST(BuildContext, TheDockerfilePathMustNameARegularFile) {
  test::TempDir dir;
  fs::create_directories(dir / "app");
  test::write_file(dir / "app" / "Dockerfile", "FROM scratch\n");
  test::write_file(dir / "app" / "a.txt", "a");
  ::mkfifo((dir / "pipe").c_str(), 0600);
  // remote defaults to "", which these cases use as a local build.
  auto build = [](std::string dockerfile, std::string remote = "") {
    ipc::BuildImageParams params;
    params.dockerfile_path = std::move(dockerfile);
    params.remote = std::move(remote);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    return test::run_awaitable(pack_build_context(std::move(params), cancelled));
  };
  struct Case {
    std::string path;
    std::string error;  // empty: packed
  };
  // Only a path naming an existing regular file packs. A missing path, a directory and a FIFO each
  // fail with their own text.
  const std::vector<Case> cases = {
      {(dir / "app" / "Dockerfile").string(), ""},
      {"/nonexistent", "Dockerfile not found: /nonexistent"},
      {(dir / "app").string(), (dir / "app").string() + " is a directory; give the Dockerfile's path"},
      {(dir / "pipe").string(), (dir / "pipe").string() + " is not a regular file; give the Dockerfile's path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto packed = build(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(packed) << describe(packed.error());
      // The two files of app are packed; the FIFO sits one level up, outside that context.
      EXPECT_EQ(read_archive(*packed).size(), 2u);
      continue;
    }
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error().kind, error::CoreErrorKind::Other);
    EXPECT_EQ(describe(packed.error()), c.error);
  }
  // A remote build's context comes from the engine: nothing local is read or sent.
  auto remote = build("/nonexistent", "https://example.invalid/app.git");
  ASSERT_TRUE(remote) << describe(remote.error());
  // The remote build skips the Dockerfile check and packs nothing, so the body is empty.
  EXPECT_EQ(*remote, "");
}

TEST(BuildContext, UnreadableEntriesFailTheBuildNamingThem) {
  // root can read files with no permission bits, so this failure cannot be produced under root.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  test::TempDir dir;
  auto locked = test::write_file(dir / "locked.txt", "x", fs::perms::none);
  auto packed = pack(dir.path().string());
  ASSERT_FALSE(packed);
  EXPECT_EQ(packed.error().kind, error::CoreErrorKind::Io);
  // The kind is Io, and the text is the file's path followed by the system's error text.
  EXPECT_EQ(describe(packed.error()), locked.string() + ": Permission denied");
}

TEST(BuildContext, CancelledPackingStops) {
  test::TempDir dir;
  test::write_file(dir / "a.txt", "a");
  // The flag is set before the call, and packing then fails. This overload takes a plain atomic
  // rather than the shared pointer create_tar_context uses.
  std::atomic<bool> cancelled{true};
  IgnoreMatcher matcher;
  auto packed = pack_context_directory(dir.path(), matcher, cancelled);
  ASSERT_FALSE(packed);
}

}  // namespace
}  // namespace kestrelyn::image::progress
