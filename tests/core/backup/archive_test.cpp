/*
 * Exercises backup archive packing and reading, the progress writer, the active-backup registry,
 * and the name helpers used by a backup operation. Packing stages a work directory shaped like a
 * finished backup run, writes it as a gzip tar through pack_backup_archive on a raw descriptor,
 * and reads the result back with both libarchive and read_backup_archive. Other tests build
 * archives by hand with libarchive to check that reading and extraction refuse malformed members.
 * The progress tests drive ProgressWriter against a discarding sink while a coroutine drains the
 * progress channel afterwards.
 */
#include "core/backup/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/backup/gzip.hpp"
#include "core/backup/operation.hpp"
#include "core/backup/pack.hpp"
#include "core/backup/progress.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::backup {
namespace {

namespace fs = std::filesystem;

// A staged work directory as a backup run leaves it.
void stage(const fs::path& work, bool with_binds) {
  // The manifest names one volume, web-data, and, with binds, one bind mount whose first field is
  // 3, matching the volumes/web-data.tar.gz and bind_mounts/3.tar.gz files written below.
  types::ArchiveBackupManifest manifest;
  manifest.kestrelyn_version = "6.0.0";
  manifest.created_at = "2025-03-14T09:26:53.589793+00:00";
  manifest.container_name = "web";
  manifest.container_id = "abc";
  manifest.image = "shop/web:1.25";
  manifest.volumes = {{"web-data", "ok", 10}};
  if (with_binds) manifest.bind_mounts = {{3, "/srv", "/s", false, ipc::BindMountKind::Directory, true, 5, "ok"}};
  test::write_file(work / "manifest.json", ipc::to_pretty(manifest));
  test::write_file(work / "config.json", ipc::to_pretty(types::BackupConfig{ipc::Json{{"Id", "abc"}}, {}}));
  test::write_file(work / "image.tar", std::string(3000, 'i'));
  fs::create_directories(work / "volumes");
  test::write_file(work / "volumes" / "web-data.tar.gz", "v");
  if (with_binds) {
    fs::create_directories(work / "bind_mounts");
    test::write_file(work / "bind_mounts" / "3.tar.gz", "b");
  }
}

std::expected<void, error::CoreError> pack_to(const fs::path& work, const fs::path& out,
                                              progress::ProgressSender sender, async::CancellationToken token) {
  // The output is created with mode 0600 and truncated, and the descriptor is closed after packing
  // whatever the packer returned.
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  auto packed = pack::pack_backup_archive(fd, work, std::move(sender), std::move(token), 0);
  ::close(fd);
  return packed;
}

// Lists member paths in archive order, reading gzip-filtered tar with a 10240-byte block; the loop
// ends at the first header that is not ARCHIVE_OK, which includes the end of the archive.
std::vector<std::string> member_names(const fs::path& path) {
  std::vector<std::string> names;
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 10240), ARCHIVE_OK);
  struct archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) names.push_back(archive_entry_pathname(entry));
  archive_read_free(a);
  return names;
}

TEST(BackupArchive, PacksMembersInOrderBehindTheFixedGzipHeader) {
  test::TempDir dir("karch");
  boost::asio::io_context io;
  // Both staging shapes run in one io_context, each with its own work directory and output file.
  for (bool with_binds : {false, true}) {
    const auto work = dir.path() / (with_binds ? "w1" : "w0");
    fs::create_directories(work);
    stage(work, with_binds);
    const auto out = dir.path() / (with_binds ? "b1.tar.gz" : "b0.tar.gz");
    // The source is kept alive for the iteration; WriterFailsOnceTheStreamIsGone shows that a
    // writer fails once its source is dropped.
    auto [sender, source] = progress::make_channel(io.get_executor());
    ASSERT_TRUE(pack_to(work, out, sender, {}));

    const std::string bytes = test::read_file(out);
    ASSERT_GE(bytes.size(), 10u);
    // Magic, deflate, no flags, time 0, extra flags 0, operating system 255.
    EXPECT_EQ(bytes.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
    // Members come in a fixed order: manifest, config, image, then each directory entry followed
    // by its files, with volumes before bind_mounts.
    std::vector<std::string> expected = {"manifest.json", "config.json", "image.tar", "volumes/",
                                         "volumes/web-data.tar.gz"};
    if (with_binds) expected.insert(expected.end(), {"bind_mounts/", "bind_mounts/3.tar.gz"});
    EXPECT_EQ(member_names(out), expected);

    auto read = archive::read_backup_archive(out.string());
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->manifest.container_name, "web");
    EXPECT_EQ(read->config.container, (ipc::Json{{"Id", "abc"}}));
    // entries is the set of every member name, directory entries included.
    EXPECT_EQ(read->entries, std::set<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(archive::archive_manifest_to_ipc(read->manifest).bind_mounts.size(), with_binds ? 1u : 0u);
  }
}

TEST(BackupArchive, ManifestIsWrittenPrettyWithSnakeCaseKeysInOrder) {
  types::ArchiveBackupManifest manifest;
  manifest.kestrelyn_version = "6.0.0";
  const std::string text = ipc::to_pretty(manifest);
  // Keys follow declaration order rather than being sorted, version defaults to 2, empty vectors
  // are written as [], and the text is indented by two spaces with no trailing newline.
  EXPECT_EQ(text, "{\n  \"version\": 2,\n  \"kestrelyn_version\": \"6.0.0\",\n  \"created_at\": \"\",\n"
                  "  \"container_name\": \"\",\n  \"container_id\": \"\",\n  \"image\": \"\",\n"
                  "  \"paused_during_backup\": false,\n  \"volumes\": [],\n  \"bind_mounts\": []\n}");
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"version":1,"kestrelyn_version":"","created_at":"","container_name":"","container_id":"","image":"",
           "paused_during_backup":false,"volumes":[],"comment":1})", nullptr},
      {R"({"version":2,"kestrelyn_version":"","created_at":"","container_name":"","container_id":"","image":"",
           "paused_during_backup":false})", "missing field `volumes`"},
  };
  // The first case shows that parsing accepts version 1, an unknown key and a missing bind_mounts;
  // the second shows that volumes is required.
  for (const auto& c : cases) {
    auto parsed = archive::parse_manifest(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_TRUE(parsed->bind_mounts.empty());
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
    }
  }
  // The version rule sits in check_format_version rather than in parse_manifest: it accepts 2 and
  // refuses 3 with this text.
  EXPECT_TRUE(archive::check_format_version(2).has_value());
  EXPECT_EQ(archive::check_format_version(3).error().text, "backup format version 3 is not supported");
}

// An archive of hand-made members, gzip-compressed by the library.
void write_members(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& members,
                   const char* symlink_name = nullptr) {
  // Writes each pair as a regular 0644 file in GNU tar with gzip, then optionally one symbolic
  // link; names are stored as given, including ../ and absolute paths, so the reader sees them
  // unchanged.
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_gnutar(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& [name, content] : members) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_write_header(a, entry);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(entry);
  }
  if (symlink_name != nullptr) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, symlink_name);
    archive_entry_set_filetype(entry, AE_IFLNK);
    archive_entry_set_symlink(entry, "/etc/passwd");
    archive_write_header(a, entry);
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// Reading needs manifest.json and config.json under those exact names and parseable, while
// extraction needs every member to be a plain relative file; the two checks are separate, so a
// config-only archive extracts but does not read, and an escaping member reads but does not
// extract.
TEST(BackupArchive, ReadingAndExtractionRefuseWhatIsNotABackup) {
  test::TempDir dir("karch");
  const std::string manifest = R"({"version":2,"kestrelyn_version":"","created_at":"","container_name":"",
      "container_id":"","image":"","paused_during_backup":false,"volumes":[]})";
  const std::string config = R"({"container":{},"networks":{}})";
  const struct {
    const char* rule;
    std::vector<std::pair<std::string, std::string>> members;
    const char* symlink;
    const char* read_error;     // nullptr: reads
    const char* extract_error;  // nullptr: extracts
  } cases[] = {
      {"config only", {{"config.json", config}}, nullptr, "invalid backup: missing manifest.json", nullptr},
      {"manifest only", {{"manifest.json", manifest}}, nullptr, "invalid backup: missing config.json", nullptr},
      {"manifest with a leading ./", {{"./manifest.json", manifest}, {"config.json", config}}, nullptr,
       "invalid backup: missing manifest.json", nullptr},
      {"config missing a field", {{"manifest.json", manifest}, {"config.json", R"({"container": {}})"}}, nullptr,
       "invalid config.json: missing field `networks`", nullptr},
      {"a member climbing out", {{"manifest.json", manifest}, {"config.json", config}, {"../escape", "x"}}, nullptr,
       nullptr, "member ../escape is not a plain file"},
      {"an absolute member", {{"manifest.json", manifest}, {"config.json", config}, {"/tmp/abs", "x"}}, nullptr,
       nullptr, "member /tmp/abs is not a plain file"},
      {"a link member", {{"manifest.json", manifest}, {"config.json", config}}, "volumes/link", nullptr,
       "member volumes/link is not a plain file"},
      {"plain members", {{"manifest.json", manifest}, {"config.json", config}, {"volumes/v.tar.gz", "d"}}, nullptr,
       nullptr, nullptr},
  };
  // n is incremented when the archive is named, so case i extracts into x(i+1): the escaping case,
  // the fifth, uses x5, and the plain-members case, the eighth, uses x8.
  int n = 0;
  for (const auto& c : cases) {
    const auto path = dir.path() / ("a" + std::to_string(n++) + ".tar.gz");
    write_members(path, c.members, c.symlink);
    auto read = archive::read_backup_archive(path.string());
    if (c.read_error == nullptr) {
      EXPECT_TRUE(read) << c.rule << ": " << read.error().text;
    } else {
      ASSERT_FALSE(read) << c.rule;
      // Read errors must start with the expected text, while extraction errors need only contain
      // it.
      EXPECT_EQ(read.error().text.substr(0, std::string(c.read_error).size()), c.read_error) << c.rule;
    }
    const auto folder = dir.path() / ("x" + std::to_string(n));
    fs::create_directories(folder);
    auto extracted = archive::extract_backup_archive(path.string(), folder);
    if (c.extract_error == nullptr) {
      EXPECT_TRUE(extracted) << c.rule << ": " << extracted.error().text;
    } else {
      ASSERT_FALSE(extracted) << c.rule;
      EXPECT_NE(extracted.error().text.find(c.extract_error), std::string::npos) << extracted.error().text;
    }
  }
  // The ../escape case extracted into x5, whose parent is the test directory, so nothing may
  // appear there.
  EXPECT_FALSE(fs::exists(dir.path() / "escape"));
  EXPECT_EQ(test::read_file(dir.path() / "x8" / "volumes" / "v.tar.gz"), "d");
  // The extracted file gets owner read and write only, not the 0644 recorded in the archive.
  EXPECT_EQ(fs::status(dir.path() / "x8" / "volumes" / "v.tar.gz").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A relative path is refused with its own message rather than as a missing file, while a missing
  // absolute path fails as an Io error.
  EXPECT_EQ(archive::read_backup_archive("rel.tar.gz").error().text, "archivePath must be an absolute path");
  EXPECT_EQ(archive::read_backup_archive((dir.path() / "missing").string()).error().kind, error::CoreErrorKind::Io);
}

TEST(BackupArchive, ImageExportReferencesComeFromItsManifest) {
  test::TempDir dir("karch");
  const struct {
    const char* manifest;
    std::set<std::string> refs;
    const char* error;
  } cases[] = {
      {R"([{"Config":"abc123.json","RepoTags":["app:1.0","<none>:<none>",""],"Layers":[]}])", {"app:1.0", "sha256:abc123"}, nullptr},
      {R"([{"Config":".json"},{"Config":"blobs/sha256/abc"}])", {}, nullptr},
      {R"([{"Config":"a.json","RepoTags":null}])", {}, "invalid image.tar manifest.json: "},
      {nullptr, {}, "invalid image.tar: missing manifest.json"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto path = dir.path() / ("i" + std::to_string(n++) + ".tar");
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, path.c_str());
    // With no manifest the tar holds only other.json, so the reader must report the missing
    // manifest rather than see an empty tar.
    const std::string content = c.manifest ? c.manifest : "x";
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, c.manifest ? "manifest.json" : "other.json");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_write_header(a, entry);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(entry);
    archive_write_close(a);
    archive_write_free(a);
    auto refs = archive::read_image_import_refs(path);
    if (c.error == nullptr) {
      ASSERT_TRUE(refs) << refs.error().text;
      EXPECT_EQ(*refs, c.refs);
    } else {
      ASSERT_FALSE(refs);
      EXPECT_TRUE(refs.error().text.starts_with(c.error)) << refs.error().text;
    }
  }
}

// Accepts and drops every write, so only the writer's counting and reporting are observed.
struct Discard final : gzip::ByteSink {
  std::expected<void, error::CoreError> write(std::string_view) override { return {}; }
};

// Drains the source until next yields an empty result; an item holding an empty value is skipped,
// and every other item must be a bytes-written report.
boost::asio::awaitable<void> collect(std::unique_ptr<progress::ProgressSource> source,
                                     std::vector<std::uint64_t>* reported) {
  for (;;) {
    auto item = co_await source->next();
    if (!item) co_return;
    if (*item) reported->push_back(std::get<ipc::BackupProgressBytesWritten>((*item)->value).bytes);
  }
}

// Reports fall on mebibyte multiples. Starting at 3,000,000, the first threshold is 3,145,728; the
// second 100,000-byte write reaches 3,200,000 and reports it, and the twelfth, at 4,200,000,
// crosses 4,194,304. At 5,000,000 the next threshold is 5,242,880.
TEST(BackupProgress, WriterReportsEachCrossedMebibyteAndStopsOnCancellation) {
  boost::asio::io_context io;
  // A capacity of 64 holds both reports until the collector runs after the writer is gone.
  auto channel = progress::make_channel(io.get_executor(), 64);
  auto source = std::move(channel.second);
  Discard sink;
  async::CancellationToken token;
  {
    // The writer lives in this block, so its sender is destroyed before io.run and the collector
    // can end instead of waiting for more.
    progress::ProgressWriter writer(sink, std::move(channel.first), token, 3'000'000);
    EXPECT_EQ(writer.next_threshold(), 3'145'728u);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(writer.write(std::string(100'000, 'x')));
    EXPECT_EQ(writer.written(), 5'000'000u);
    EXPECT_EQ(writer.next_threshold(), 5'242'880u);
    token.cancel();
    auto refused = writer.write("x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, error::CoreErrorKind::Io);
    EXPECT_EQ(refused.error().text, "Backup cancelled");
    EXPECT_EQ(writer.written(), 5'000'000u) << "nothing is written once cancelled";
  }
  std::vector<std::uint64_t> reported;
  boost::asio::co_spawn(io, collect(std::move(source), &reported), boost::asio::detached);
  io.run();
  // One report per crossing, carrying the total at that write.
  EXPECT_EQ(reported, (std::vector<std::uint64_t>{3'200'000, 4'200'000}));
}

TEST(BackupProgress, WriterFailsOnceTheStreamIsGone) {
  boost::asio::io_context io;
  auto channel = progress::make_channel(io.get_executor(), 64);
  Discard sink;
  // A start of 0 puts the first threshold at 1 MiB: 1000 bytes report nothing, so the closed
  // stream goes unnoticed, while the next 1 MiB write crosses the threshold and its report fails.
  progress::ProgressWriter writer(sink, std::move(channel.first), {}, 0);
  channel.second.reset();
  ASSERT_TRUE(writer.write(std::string(1000, 'x'))) << "no report due, nothing to fail";
  auto failed = writer.write(std::string(1u << 20, 'x'));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "Progress stream closed");
}

TEST(BackupProgress, RegistryAdmitsOneBackupPerContainerAndHost) {
  // Slots are keyed by host and container together; the slot taken by first is released when its
  // guard leaves the block, so the final acquire succeeds.
  auto registry = std::make_shared<progress::ActiveBackupRegistry>();
  {
    auto first = registry->try_acquire("LOCALHOST", "abc");
    ASSERT_TRUE(first);
    auto second = registry->try_acquire("LOCALHOST", "abc");
    ASSERT_FALSE(second);
    EXPECT_EQ(error::describe(second.error()),
              "invalid param: backup already running for container abc on host LOCALHOST");
    EXPECT_TRUE(registry->try_acquire("other-host", "abc")) << "another host is another key";
  }
  EXPECT_TRUE(registry->try_acquire("LOCALHOST", "abc")) << "released with its guard";
}

TEST(BackupNames, CommitRepositoryAndImageReferences) {
  const std::pair<const char*, const char*> repositories[] = {
      {"web", "web"}, {"My_App.1", "my-app-1"}, {"--", "container"}, {"a..b", "a-b"}};
  // commit_repository_name lowercases the name, turns each run of other characters into one
  // hyphen, trims hyphens at the ends, and falls back to "container" when nothing is left:
  // My_App.1 becomes my-app-1, a..b becomes a-b, and -- becomes container.
  for (const auto& [name, expected] : repositories) EXPECT_EQ(operation::commit_repository_name(name), expected) << name;
  const struct {
    const char* reference;
    const char* repo;
    const char* tag;
  } references[] = {
      {"shop/web:1.25", "shop/web", "1.25"},
      {"shop/web", "shop/web", "latest"},
      {"host:5000/app", "host:5000/app", "latest"},
      {"host:5000/app:2", "host:5000/app", "2"},
      {"app@sha256:abc", "app", "latest"},
  };
  // The tag is split off only at a colon after the last slash, so a registry port stays in the
  // repository; a missing tag becomes latest, and a digest is dropped.
  for (const auto& c : references) {
    auto [repo, tag] = operation::split_image_reference(c.reference);
    EXPECT_EQ(repo, c.repo) << c.reference;
    EXPECT_EQ(tag, c.tag) << c.reference;
  }
}

}  // namespace
}  // namespace kestrelyn::backup
