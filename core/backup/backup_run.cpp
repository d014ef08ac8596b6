// One container written into one archive. The run leaves the engine and the file system as it
// found them: a container it paused is unpaused, the committed image is removed, the work
// directory is deleted, and the archive is packed beside the output and renamed over it only
// once complete, so a failed or cancelled overwrite keeps the previous archive.

#include <algorithm>
#include <cerrno>
#include <set>
#include <chrono>
#include <memory>
#include <cstdlib>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fs/atomic_file.hpp"
#include "core/async/blocking.hpp"
#include "core/backup/archive.hpp"
#include "core/backup/gzip.hpp"
#include "core/backup/operation.hpp"
#include "core/backup/pack.hpp"
#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"
#include "core/host_resolver/credential_store.hpp"
#include "core/time/rfc3339.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::backup::operation {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using error::CoreError;
using progress::check_cancelled;
using progress::send_progress;
using progress::stage;

namespace {

// Error text every cancellation check in this file returns.
constexpr std::string_view kCancelled = "Backup cancelled";
// The image export is gathered into batches of at least 1 MiB before each blocking write, except
// for the final batch.
constexpr std::size_t kWriteBatch = 1024 * 1024;

// What the inner part leaves for the clean-up, however it ends.
struct Outcome {
  // Set once the container is paused and reset after a successful unpause, so cleanup only
  // unpauses a container still paused.
  std::optional<std::string> paused_container;
  // Set right after the commit succeeds; cleanup removes this image whether or not the run
  // succeeded.
  std::optional<std::string> committed_image;
  // Held only while the archive beside the output is unpublished; cleanup discards it if still
  // set.
  std::shared_ptr<base::fs::TemporarySibling> partial_output;
  // Staging folder from mkdtemp, removed entirely by cleanup.
  fs::path work_dir;
};

CoreError engine_error(const docker::DockerError& failure) { return docker::to_core_error(failure); }

// Creates or truncates the file with mode 0600 and writes all of text; the descriptor is closed
// before the write result is returned, on success or failure.
std::expected<void, CoreError> write_private_file(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(gzip::errno_error(errno));
  gzip::FdSink sink(fd);
  auto written = sink.write(text);
  ::close(fd);
  return written;
}

// An existing entry at the path is accepted as it is; any other mkdir failure becomes an errno
// error.
std::expected<void, CoreError> make_private_dir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(gzip::errno_error(errno));
  return {};
}

// Shared owner of the image export descriptor so each blocking write job can hold it; the
// descriptor closes with the last reference.
struct PlainFile {
  explicit PlainFile(int descriptor) : fd(descriptor) {}
  ~PlainFile() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// Moves the batch into a job on the blocking pool and waits until the whole batch is written.
asio::awaitable<std::expected<void, CoreError>> write_plain(std::shared_ptr<PlainFile> file, std::string batch) {
  auto work = [file, batch = std::move(batch)] {
    gzip::FdSink sink(file->fd);
    return sink.write(batch);
  };
  auto written = co_await async::run_blocking(std::move(work));
  co_return written;
}

// Strips leading slashes only: "/web" gives "web", and a name made only of slashes gives an empty
// string.
std::string name_without_slashes(std::string name) {
  auto first = name.find_first_not_of('/');
  return first == std::string::npos ? std::string() : name.substr(first);
}

// The image export, each chunk reported as the running byte total.
asio::awaitable<std::expected<std::uint64_t, CoreError>> export_image(Engine engine, std::string reference,
                                                                      fs::path target, progress::ProgressSender sender,
                                                                      async::CancellationToken token) {
  // The target is created or truncated with mode 0600 on the blocking pool before the engine
  // stream is opened.
  auto open_file = [target]() -> std::expected<std::shared_ptr<PlainFile>, CoreError> {
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(gzip::errno_error(errno));
    return std::make_shared<PlainFile>(fd);
  };
  auto file = co_await async::run_blocking(std::move(open_file));
  if (!file) co_return std::unexpected(file.error());
  auto request = docker::Request::get({"images", reference, "get"});
  auto opened = co_await engine->stream(std::move(request), token);
  if (!opened) {
    // A failure to open the stream while cancelled is reported as cancellation rather than as the
    // engine error.
    if (token.is_cancelled()) co_return std::unexpected(CoreError::other(std::string(kCancelled)));
    co_return std::unexpected(engine_error(opened.error()));
  }
  std::uint64_t total = 0;
  std::string batch;
  for (;;) {
    // Cancellation is checked both before and after each wait for a chunk, so a chunk arriving
    // after cancel is never written.
    if (token.is_cancelled()) co_return std::unexpected(CoreError::other(std::string(kCancelled)));
    auto bytes = co_await opened->next_bytes();
    if (token.is_cancelled()) co_return std::unexpected(CoreError::other(std::string(kCancelled)));
    if (!bytes) co_return std::unexpected(engine_error(bytes.error()));
    // An empty optional from next_bytes marks the end of the stream.
    const bool last = !*bytes;
    if (!last) {
      total += (*bytes)->size();
      batch += **bytes;
    }
    // Example: chunks of 600 KiB and 600 KiB, then the end: after the first nothing is written,
    // after the second 1200 KiB is flushed, and at the end the batch is empty so nothing more is
    // written.
    if (!batch.empty() && (batch.size() >= kWriteBatch || last)) {
      std::string pending = std::exchange(batch, {});
      auto written = co_await write_plain(*file, std::move(pending));
      if (!written) co_return std::unexpected(written.error());
    }
    if (last) break;
    // Progress is sent after each chunk with the running total, but not after the end marker.
    auto report = ipc::ContainerBackupProgress{ipc::BackupProgressBytesWritten{total}};
    auto sent = co_await send_progress(sender, std::move(report));
    if (!sent) co_return std::unexpected(sent.error());
  }
  // The total counts every byte received from the stream, all of which were written to the file.
  co_return total;
}

// One volume or bind mount exported through its own helper, removed before the result counts.
asio::awaitable<std::expected<std::uint64_t, CoreError>> export_mount(Engine engine, helper::HelperMountSource source,
                                                                      fs::path target, async::CancellationToken token) {
  // Each mount gets its own helper container; if creating it fails there is nothing to remove.
  auto created = co_await helper::create_backup_helper(engine, std::move(source), false, token);
  if (!created) co_return std::unexpected(created.error());
  auto exported = co_await helper::export_helper_tarball(engine, created->id(), target, token);
  // The helper is removed whether the export succeeded or failed, and the removal's outcome is not
  // checked before the export result is returned.
  co_await created->remove();
  co_return exported;
}

// Performs the whole backup into outcome->work_dir, recording in outcome every change cleanup must
// undo. The order is: inspect, write config.json, ensure the helper image, validate bind-mount
// choices, pause, commit, export the image, export volumes then bind mounts, unpause, write
// manifest.json, pack into a sibling of the output and publish it. Any failure returns at once,
// leaving outcome for cleanup.
asio::awaitable<std::expected<void, CoreError>> backup_inner(Engine engine, ipc::BackupContainerParams params,
                                                             progress::ProgressSender sender,
                                                             async::CancellationToken token,
                                                             std::shared_ptr<Outcome> outcome) {
  const fs::path work = outcome->work_dir;
  auto inspect_request = docker::Request::get({"containers", params.container_id, "json"});
  auto inspected = co_await engine->call_json(std::move(inspect_request), token);
  if (!inspected) co_return std::unexpected(engine_error(inspected.error()));
  const ipc::Json& inspect = *inspected;
  std::string container_id = inspect.value("Id", "");
  // Falls back to the id the caller passed when the inspect record has no Id.
  if (container_id.empty()) container_id = params.container_id;
  auto name_member = inspect.find("Name");
  // Inspect names carry a leading slash; the passed id is used instead when Name is missing or not
  // a string.
  std::string container_name = name_without_slashes(
      name_member != inspect.end() && name_member->is_string() ? name_member->get<std::string>() : params.container_id);
  // "unknown" stays when /Config/Image is missing or not a string.
  std::string image = "unknown";
  ipc::Json::json_pointer image_pointer("/Config/Image");
  if (inspect.contains(image_pointer) && inspect.at(image_pointer).is_string()) {
    image = inspect.at(image_pointer).get<std::string>();
  }

  // config.json keeps the raw inspect record plus the record of each user-defined network.
  types::BackupConfig config{inspect, {}};
  ipc::Json::json_pointer networks_pointer("/NetworkSettings/Networks");
  if (inspect.contains(networks_pointer) && inspect.at(networks_pointer).is_object()) {
    for (const auto& [network, ignored] : inspect.at(networks_pointer).items()) {
      // Built-in networks are skipped, and a network whose record cannot be fetched is left out
      // without failing the backup.
      if (network == "host" || network == "none" || network == "bridge") continue;
      auto network_request = docker::Request::get({"networks", network});
      auto record = co_await engine->call_json(std::move(network_request), token);
      if (record) config.networks[network] = std::move(*record);
    }
  }
  // Written before any change to the container, so a failure here leaves cleanup only the folder
  // to remove.
  auto config_written = write_private_file(work / "config.json", ipc::to_pretty(config));
  if (!config_written) co_return std::unexpected(config_written.error());

  auto volumes = container_volume_names(inspect);
  bind_mount::VolumeNames volume_names(volumes.begin(), volumes.end());
  auto bind_count = bind_mount::discover_bind_mount_rows_with_split(inspect, volume_names).rows.size();
  // The helper image is needed only when there is a volume or bind mount to export, and it is
  // pulled only when inspecting it fails.
  if (bind_count > 0 || !volumes.empty()) {
    auto image_request = docker::Request::get({"images", std::string(helper::kHelperImage), "json"});
    auto present = co_await engine->call(std::move(image_request), token);
    if (!present) {
      auto pulled = co_await helper::ensure_helper_image(engine, token);
      if (!pulled) co_return std::unexpected(pulled.error());
    }
  }
  // Each discovered row is converted to the archive form and its index remembered to validate the
  // caller's choices.
  auto discovered = co_await discover_bind_mount_backup_rows(engine, inspect, volume_names);
  std::vector<types::ArchiveBindMountBackupInfo> rows;
  std::set<std::uint32_t> known;
  for (const auto& row : discovered) {
    rows.push_back(bind_mount::archive_bind_mount_from_ipc(row));
    known.insert(row.index);
  }
  // Every requested index must match a discovered bind mount; an unknown index fails the run
  // before anything is paused.
  for (auto index : params.include_bind_mount_indices) {
    if (!known.contains(index)) {
      co_return std::unexpected(CoreError::invalid_param(
          fmt::format("includeBindMountIndices contains unknown bind mount index {}", index)));
    }
  }
  // Marks rows as included from the requested indices; only included rows are exported and counted
  // below.
  bind_mount::finalize_bind_mount_backup_rows(
      rows, std::set<std::uint32_t>(params.include_bind_mount_indices.begin(), params.include_bind_mount_indices.end()));
  const auto volume_count = static_cast<std::uint32_t>(volumes.size());
  const auto included = static_cast<std::uint32_t>(
      std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row.included; }));
  // Stages: 1 inspect, 2 commit, 3 image export, then from 4 one per volume and one per included
  // bind mount, and total - 1 for packing. Example: 2 volumes and 1 included bind mount give total
  // 8, with volumes at 4 and 5, the bind mount at 6 and packing at 7.
  const std::uint32_t total = volume_count + included + 5;

  auto record = stage("Inspecting container", 1, total);
  auto sent = co_await send_progress(sender, std::move(record));
  if (!sent) co_return std::unexpected(sent.error());

  ipc::Json::json_pointer status_pointer("/State/Status");
  const bool running = inspect.contains(status_pointer) && inspect.at(status_pointer) == "running";
  // Only a running container is paused, and only when asked; recording it in outcome lets cleanup
  // unpause after a later failure.
  if (params.pause && running) {
    auto pause = docker::Request::post({"containers", container_id, "pause"});
    auto paused = co_await engine->call(std::move(pause), token);
    if (!paused) co_return std::unexpected(engine_error(paused.error()));
    outcome->paused_container = container_id;
  }

  auto checked = check_cancelled(token, kCancelled);
  if (!checked) co_return std::unexpected(checked.error());
  record = stage("Committing container", 2, total);
  sent = co_await send_progress(sender, std::move(record));
  if (!sent) co_return std::unexpected(sent.error());
  // The commit tag is the current UTC time as year, month, day, hour, minute and second digits
  // with no separators.
  const auto tag = fmt::format("{:%Y%m%d%H%M%S}", fmt::gmtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
  const auto repository = "kestrelyn-backup/" + commit_repository_name(container_name);
  auto commit = docker::Request::post({"commit"});
  // The engine is told not to pause for the commit, since a requested pause has already been
  // applied above.
  commit.with_query("container", container_id)
      .with_query("repo", repository)
      .with_query("tag", tag)
      .with_query("comment", "")
      .with_query("author", "")
      .with_query("pause", "false");
  commit.with_json(ipc::Json::object());
  auto committed = co_await engine->call(std::move(commit), token);
  if (!committed) co_return std::unexpected(engine_error(committed.error()));
  const std::string reference = repository + ":" + tag;
  // Recorded at once so cleanup force-removes the committed image on every path from here on.
  outcome->committed_image = reference;

  checked = check_cancelled(token, kCancelled);
  if (!checked) co_return std::unexpected(checked.error());
  record = stage("Exporting image", 3, total);
  sent = co_await send_progress(sender, std::move(record));
  if (!sent) co_return std::unexpected(sent.error());
  const fs::path image_file = work / "image.tar";
  // The byte count from the image export is later passed to packing as its initial value.
  auto image_bytes = co_await export_image(engine, reference, image_file, sender, token);
  if (!image_bytes) co_return std::unexpected(image_bytes.error());

  // The volumes folder is always created, even with no volumes; bind_mounts is created only when a
  // bind mount is included.
  auto made = make_private_dir(work / "volumes");
  if (!made) co_return std::unexpected(made.error());
  std::vector<types::ArchiveVolumeBackupInfo> volume_rows;
  for (std::uint32_t i = 0; i < volume_count; ++i) {
    const auto& volume = volumes[i];
    checked = check_cancelled(token, kCancelled);
    if (!checked) co_return std::unexpected(checked.error());
    record = stage("Backing up volume: " + volume, i + 4, total);
    sent = co_await send_progress(sender, std::move(record));
    if (!sent) co_return std::unexpected(sent.error());
    helper::HelperMountSource source = helper::VolumeSource{volume};
    // Each volume becomes volumes/<name>.tar.gz and each bind mount bind_mounts/<index>.tar.gz
    // under the work folder.
    const fs::path member = work / "volumes" / (volume + ".tar.gz");
    auto size = co_await export_mount(engine, std::move(source), member, token);
    if (!size) co_return std::unexpected(size.error());
    // Every exported volume is recorded with status "ok" and the size export_mount returned.
    volume_rows.push_back({volume, "ok", *size});
  }

  if (included > 0) {
    made = make_private_dir(work / "bind_mounts");
    if (!made) co_return std::unexpected(made.error());
  }
  // Counts included bind mounts only, so their stage numbers follow the volumes without gaps.
  std::uint32_t j = 0;
  for (auto& row : rows) {
    if (!row.included) continue;
    checked = check_cancelled(token, kCancelled);
    if (!checked) co_return std::unexpected(checked.error());
    record = stage("Backing up bind mount: " + row.host_path, volume_count + j + 4, total);
    sent = co_await send_progress(sender, std::move(record));
    if (!sent) co_return std::unexpected(sent.error());
    helper::HelperMountSource source = helper::HostPathSource{row.host_path};
    const fs::path member = work / "bind_mounts" / fmt::format("{}.tar.gz", row.index);
    auto size = co_await export_mount(engine, std::move(source), member, token);
    if (!size) co_return std::unexpected(size.error());
    // Only included rows get a size from the export; excluded rows keep the size they already had.
    row.size_bytes = *size;
    ++j;
  }

  // Read before the unpause resets the field, so the manifest still records that the container was
  // paused.
  const bool paused_during_backup = outcome->paused_container.has_value();
  // Unpausing happens before the manifest and packing, so the container stays paused only through
  // commit and data export. If unpausing fails the run stops with the field still set, and cleanup
  // tries again.
  if (outcome->paused_container) {
    auto unpause = docker::Request::post({"containers", *outcome->paused_container, "unpause"});
    auto unpaused = co_await engine->call(std::move(unpause), token);
    if (!unpaused) co_return std::unexpected(engine_error(unpaused.error()));
    outcome->paused_container.reset();
  }

  checked = check_cancelled(token, kCancelled);
  if (!checked) co_return std::unexpected(checked.error());
  types::ArchiveBackupManifest manifest;
  // The manifest is written last into the folder, after every row has its size.
  manifest.version = types::kArchiveFormatVersion;
  manifest.kestrelyn_version = std::string(types::kWriterVersion);
  manifest.created_at = time::rfc3339_utc(std::chrono::system_clock::now());
  manifest.container_name = container_name;
  manifest.container_id = container_id;
  manifest.image = image;
  manifest.paused_during_backup = paused_during_backup;
  manifest.volumes = std::move(volume_rows);
  manifest.bind_mounts = std::move(rows);
  auto manifest_written = write_private_file(work / "manifest.json", ipc::to_pretty(manifest));
  if (!manifest_written) co_return std::unexpected(manifest_written.error());

  record = stage("Packing archive", total - 1, total);
  sent = co_await send_progress(sender, std::move(record));
  if (!sent) co_return std::unexpected(sent.error());
  checked = check_cancelled(token, kCancelled);
  if (!checked) co_return std::unexpected(checked.error());

  // Packed beside the output, owner-only (the archive holds environment secrets and data).
  const fs::path output(params.output_path);
  using Partial = std::shared_ptr<base::fs::TemporarySibling>;
  // Creates the temporary sibling with exactly mode 0600 on the blocking pool; its error code
  // becomes an errno error.
  auto open_partial = [output]() -> std::expected<Partial, CoreError> {
    auto sibling = base::fs::TemporarySibling::create(output, 0600, base::fs::ModeRule::Exact);
    if (!sibling) return std::unexpected(gzip::errno_error(sibling.error().value()));
    return std::make_shared<base::fs::TemporarySibling>(std::move(*sibling));
  };
  auto opened = co_await async::run_blocking(std::move(open_partial));
  if (!opened) co_return std::unexpected(opened.error());
  const Partial partial = *opened;
  // Held in outcome so cleanup discards the unfinished archive if packing or publishing fails.
  outcome->partial_output = partial;
  // Packing reads the work folder and writes into the sibling's descriptor on the blocking pool,
  // with the sender and token passed through.
  auto packing = [fd = partial->descriptor(), work, sender, token, initial = *image_bytes] {
    return pack::pack_backup_archive(fd, work, sender, token, initial);
  };
  auto packed = co_await async::run_blocking(std::move(packing));
  if (!packed) co_return std::unexpected(packed.error());
  checked = check_cancelled(token, kCancelled);
  if (!checked) co_return std::unexpected(checked.error());

  // Stats the packed file before the rename to report its size, then renames it over the output
  // or, without overwrite, only where no file exists.
  auto publish = [partial, output, overwrite = params.overwrite_output]() -> std::expected<std::uint64_t, CoreError> {
    struct stat info{};
    if (::fstat(partial->descriptor(), &info) != 0) return std::unexpected(gzip::errno_error(errno));
    // Without overwrite, a file that appeared at the output meanwhile is never replaced.
    auto committed = overwrite ? partial->commit() : partial->commit_without_replacing();
    // A file that appeared at the output since the first check gives the same outputPath error as
    // that check.
    if (!committed && committed.error() == std::errc::file_exists) {
      return std::unexpected(CoreError::invalid_param("outputPath already exists: " + output.string()));
    }
    if (!committed) return std::unexpected(gzip::errno_error(committed.error().value()));
    return static_cast<std::uint64_t>(info.st_size);
  };
  auto size = co_await async::run_blocking(std::move(publish));
  if (!size) co_return std::unexpected(size.error());
  // Published, so cleanup must no longer discard the sibling.
  outcome->partial_output.reset();
  record = ipc::ContainerBackupProgress{ipc::BackupProgressBackupCompleted{params.output_path, *size}};
  sent = co_await send_progress(sender, std::move(record));
  if (!sent) co_return std::unexpected(sent.error());
  co_return std::expected<void, CoreError>{};
}

// Best-effort undo of whatever outcome still records: unpause, force-remove the committed image,
// discard an unpublished archive and delete the work folder. It uses a new token rather than the
// run's and ignores every result.
asio::awaitable<void> backup_cleanup(Engine engine, std::shared_ptr<Outcome> outcome) {
  async::CancellationToken token;
  if (outcome->paused_container) {
    auto unpause = docker::Request::post({"containers", *outcome->paused_container, "unpause"});
    auto unpaused = co_await engine->call(std::move(unpause), token);
    (void)unpaused;
  }
  if (outcome->committed_image) {
    auto remove = docker::Request::del({"images", *outcome->committed_image});
    remove.with_query("force", "true").with_query("noprune", "false");
    auto removed = co_await engine->call(std::move(remove), token);
    (void)removed;
  }
  // File removal runs on the blocking pool, and errors from remove_all are ignored.
  auto files = [outcome] {
    if (outcome->partial_output) outcome->partial_output->discard();
    std::error_code ignored;
    fs::remove_all(outcome->work_dir, ignored);
  };
  co_await async::run_blocking(std::move(files));
}

}  // namespace

// TMPDIR when it is set and non-empty, otherwise /tmp.
std::string temporary_root() {
  const char* configured = std::getenv("TMPDIR");
  if (configured != nullptr && *configured != '\0') return configured;
  return "/tmp";
}

// Lowercases ASCII letters, keeps letters and digits, and turns each run of other bytes into one
// '-', never at the start; trailing dashes are dropped and an empty result becomes "container".
// Example: "My_App.v2" gives "my-app-v2", and "__" gives "container".
std::string commit_repository_name(std::string_view container_name) {
  std::string name;
  for (char c : container_name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (plain) {
      name.push_back(c);
    } else if (!name.empty() && name.back() != '-') {
      name.push_back('-');
    }
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  return name.empty() ? "container" : name;
}

// Checks the output path, creates the work folder, runs the backup, then always runs cleanup
// before returning the backup's result.
asio::awaitable<std::expected<void, CoreError>> run_backup_container(Engine engine, ipc::BackupContainerParams params,
                                                                    progress::ProgressSender sender,
                                                                    async::CancellationToken token) {
  auto absolute = archive::validate_absolute_path(params.output_path, "outputPath");
  if (!absolute) co_return std::unexpected(absolute.error());
  auto prepare = [output = params.output_path, overwrite = params.overwrite_output]() -> std::expected<fs::path, CoreError> {
    struct stat info{};
    // lstat means even a dangling symlink at the output counts as existing; this early refusal is
    // checked again when publishing.
    if (::lstat(output.c_str(), &info) == 0 && !overwrite) {
      return std::unexpected(CoreError::invalid_param("outputPath already exists: " + output));
    }
    // mkdtemp replaces the XXXXXX in place, so pattern holds the created folder's path afterwards.
    std::string pattern = (fs::path(temporary_root()) / "kestrelyn-backup-XXXXXX").string();
    // mkdtemp makes it 0700: staged files hold environment secrets and volume data.
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(gzip::errno_error(errno));
    return fs::path(pattern);
  };
  auto work = co_await async::run_blocking(std::move(prepare));
  if (!work) co_return std::unexpected(work.error());
  auto outcome = std::make_shared<Outcome>();
  outcome->work_dir = *work;
  auto result = co_await backup_inner(engine, std::move(params), sender, token, outcome);
  // Cleanup runs after both success and failure and never changes the result.
  co_await backup_cleanup(engine, outcome);
  co_return result;
}

}  // namespace kestrelyn::backup::operation
