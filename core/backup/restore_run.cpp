// A container re-created from an archive: image, networks, bind-mount data, the container and
// its volume data, each reported as a stage. The container is created, never started.

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/async/blocking.hpp"
#include "core/backup/archive.hpp"
#include "core/backup/gzip.hpp"
#include "core/backup/operation.hpp"
#include "core/backup/ports.hpp"
#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"

namespace kestrelyn::backup::operation {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using error::CoreError;
using progress::check_cancelled;
using progress::send_progress;
using progress::stage;

namespace {

// The one cancellation text, shared by cancelled() and by the check_cancelled calls below, so
// every cancelled path reports the same message.
constexpr std::string_view kCancelled = "Restore cancelled";

// Turns every failed engine call into the CoreError that this file's functions return.
CoreError engine_error(const docker::DockerError& failure) { return docker::to_core_error(failure); }

CoreError cancelled() { return CoreError::other(std::string(kCancelled)); }

// What the run made on the engine, for the rollback of a cancelled run.
struct Created {
  // Set as soon as the create call answers, before networks are connected, so a cancel during the
  // connects still removes the container.
  std::optional<std::string> container_id;
  // Only references this run added to the engine. roll_back deletes them from the back, so the
  // newest goes first.
  std::vector<std::string> image_refs;
};

// Empty references and repeats are dropped. Recording the same target twice still leaves one
// entry, so roll_back deletes it once.
void record_reference(const std::string& reference, std::vector<std::string>& recorded) {
  if (reference.empty()) return;
  if (std::find(recorded.begin(), recorded.end(), reference) == recorded.end()) recorded.push_back(reference);
}

// The first read failure of an upload's source; the engine's answer is judged first.
struct ReadFailure {
  // FileBody writes this and the uploading function reads it, so both go through the mutex.
  std::mutex mutex;
  std::optional<CoreError> error;
  // Only the first failure is kept. A later keep is ignored, so the reported error is the one that
  // ended the body.
  void keep(CoreError failure) {
    std::lock_guard lock(mutex);
    if (!error) error = std::move(failure);
  }
  // Clears as it reads, so a second take returns nullopt. Callers check it after cancellation and
  // before the engine's own error.
  std::optional<CoreError> take() {
    std::lock_guard lock(mutex);
    return std::exchange(error, std::nullopt);
  }
};

// Owns the descriptor and closes it on destruction when it is non-negative. When the member is
// gzip, the decoder reads through the same descriptor.
struct OpenFile {
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
  std::unique_ptr<gzip::Reader> decoder;
};

// A file handed to the engine piece by piece, decompressed on the way when it is gzip, so no
// member ever sits whole in memory.
class FileBody final : public docker::RequestBodySource {
 public:
  // piece is the most bytes asked for per next() call: 64 KiB for data members, 4096 for the
  // image. The ReadFailure is shared with the caller, which reads it once the upload returns.
  FileBody(std::shared_ptr<OpenFile> file, std::size_t piece, std::shared_ptr<ReadFailure> failure)
      : file_(std::move(file)), piece_(piece), failure_(std::move(failure)) {}

  // Each call reads one piece on a blocking thread. An empty read ends the body. A failed read
  // also ends it, but the error is parked in failure_. The engine then sees a short body, and the
  // caller learns why from take().
  asio::awaitable<std::optional<std::string>> next() override {
    // Once ended, later calls return nullopt without touching the file again.
    if (ended_) co_return std::nullopt;
    // The lambda holds its own shared_ptr, so the file stays open while the blocking read runs,
    // even if the body is dropped.
    auto work = [file = file_, size = piece_]() -> std::expected<std::string, CoreError> {
      std::string piece(size, '\0');
      if (file->decoder) {
        auto n = file->decoder->read(piece.data(), piece.size());
        if (!n) return std::unexpected(n.error());
        piece.resize(*n);
        return piece;
      }
      for (;;) {
        auto n = ::read(file->fd, piece.data(), piece.size());
        // A read cut short by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(gzip::errno_error(errno));
        // A read of 0 bytes means end of file. It yields an empty piece, which next() treats as
        // the end of the body.
        piece.resize(static_cast<std::size_t>(n));
        return piece;
      }
    };
    auto piece = co_await async::run_blocking(std::move(work));
    if (!piece) {
      ended_ = true;
      failure_->keep(piece.error());
      co_return std::nullopt;
    }
    if (piece->empty()) {
      ended_ = true;
      co_return std::nullopt;
    }
    co_return std::move(*piece);
  }

 private:
  std::shared_ptr<OpenFile> file_;
  std::size_t piece_;
  std::shared_ptr<ReadFailure> failure_;
  bool ended_{false};
};

// Opens read-only with close-on-exec on a blocking thread. A failed open reports errno through
// gzip::errno_error. Only gzip members get a decoder; image.tar is read raw.
asio::awaitable<std::expected<std::shared_ptr<OpenFile>, CoreError>> open_file(fs::path path, bool gzip_member) {
  auto work = [path, gzip_member]() -> std::expected<std::shared_ptr<OpenFile>, CoreError> {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(gzip::errno_error(errno));
    auto file = std::make_shared<OpenFile>(fd);
    if (gzip_member) file->decoder = std::make_unique<gzip::Reader>(fd);
    return file;
  };
  auto opened = co_await async::run_blocking(std::move(work));
  co_return opened;
}

// The decompressed tar of a data member unpacked at / of the helper, which puts it under /data.
asio::awaitable<std::expected<void, CoreError>> upload_member(Engine engine, std::string helper_id, fs::path member,
                                                              async::CancellationToken token) {
  // The member is always treated as gzip: each data member is a .tar.gz, and its decompressed tar
  // is what the engine unpacks.
  auto file = co_await open_file(member, true);
  if (!file) co_return std::unexpected(file.error());
  auto failure = std::make_shared<ReadFailure>();
  FileBody body(*file, 64 * 1024, failure);
  auto request = docker::Request::put({"containers", helper_id, "archive"});
  request.with_query("path", "/");
  request.content_type = "application/x-tar";
  // Sends PUT containers/{helper}/archive?path=/, streaming the body 64 KiB at a time.
  auto answered = co_await engine->stream_upload(std::move(request), body, token);
  // Cancellation wins over any other outcome, so a cancelled upload reports the cancel text rather
  // than a transport error.
  if (token.is_cancelled()) co_return std::unexpected(cancelled());
  // A local read failure comes before the engine's error, since a body ended early can leave the
  // engine with only a vaguer complaint.
  auto read = failure->take();
  if (read) co_return std::unexpected(std::move(*read));
  if (!answered) co_return std::unexpected(engine_error(answered.error()));
  // Drains the response to its end: next_bytes yields bytes, nullopt at the end, or an error. An
  // error found while draining still fails the upload.
  for (;;) {
    auto rest = co_await answered->next_bytes();
    if (!rest) co_return std::unexpected(engine_error(rest.error()));
    if (!*rest) break;
  }
  co_return std::expected<void, CoreError>{};
}

// Learns which references image.tar imports and which of them the engine already has. Then it
// streams the file to images/load, takes the loaded name from the progress lines, and retags it
// under the manifest's image. Every reference this run newly creates is recorded in created for
// roll_back.
asio::awaitable<std::expected<std::string, CoreError>> load_backup_image(Engine engine, fs::path folder,
                                                                         std::string manifest_image,
                                                                         async::CancellationToken token,
                                                                         std::shared_ptr<Created> created) {
  const fs::path image_file = folder / "image.tar";
  auto read_refs = [image_file] { return archive::read_image_import_refs(image_file); };
  auto imports = co_await async::run_blocking(std::move(read_refs));
  if (!imports) co_return std::unexpected(imports.error());
  std::set<std::string> existing;
  for (const auto& reference : *imports) {
    // Checked before the load so that afterwards only references that did not exist before are
    // recorded for removal.
    auto known = co_await helper::inspect_image_ref_exists(engine, reference, token);
    if (!known) co_return std::unexpected(known.error());
    if (*known) existing.insert(reference);
  }
  auto file = co_await open_file(image_file, false);
  if (!file) co_return std::unexpected(file.error());
  auto failure = std::make_shared<ReadFailure>();
  FileBody body(*file, 4096, failure);
  auto request = docker::Request::post({"images", "load"});
  request.with_query("quiet", "false");
  request.content_type = "application/x-tar";
  auto answered = co_await engine->stream_upload(std::move(request), body, token);
  std::optional<docker::DockerError> engine_failure;
  std::string loaded;
  if (!answered) {
    engine_failure = answered.error();
  } else {
    for (;;) {
      auto line = co_await answered->next_line();
      // Stops reading the progress stream at once; the cancel is reported after the loop.
      if (token.is_cancelled()) break;
      if (!line) {
        engine_failure = line.error();
        break;
      }
      if (!*line) break;
      auto message = nlohmann::json::parse(**line, nullptr, false);
      // Lines that are not JSON objects, or that have no string "stream", are skipped rather than
      // failing the load.
      if (!message.is_object()) continue;
      auto text = message.find("stream");
      if (text == message.end() || !text->is_string()) continue;
      std::string_view stream = text->get_ref<const std::string&>();
      std::optional<std::string_view> candidate;
      // Two line forms are accepted: "Loaded image: " is 14 characters and "Loaded image ID: " is
      // 17. When several lines match, the last one wins.
      if (stream.size() >= 14 && stream.starts_with("Loaded image: ")) {
        candidate = stream.substr(14);
      } else if (stream.size() > 16 && stream.starts_with("Loaded image ID: ")) {
        candidate = stream.substr(17);
      }
      if (!candidate) continue;
      // Trims surrounding whitespace. For example, "Loaded image: web:1.2\n" gives candidate
      // "web:1.2\n" and then loaded "web:1.2". A candidate of only whitespace leaves loaded empty.
      auto first = candidate->find_first_not_of(" \t\r\n");
      auto last = candidate->find_last_not_of(" \t\r\n");
      loaded = first == std::string_view::npos ? std::string() : std::string(candidate->substr(first, last - first + 1));
      // Recorded only if the archive listed it as an import and the engine lacked it before the
      // load.
      if (!imports->empty() && imports->contains(loaded) && !existing.contains(loaded)) {
        record_reference(loaded, created->image_refs);
      }
    }
  }
  // Checked in this order: cancel, then local read failure, then engine failure, then an
  // unrecognised stream. So a load with no matching line and no error ends in the last message.
  if (token.is_cancelled()) co_return std::unexpected(cancelled());
  if (auto read = failure->take()) co_return std::unexpected(std::move(*read));
  if (engine_failure) co_return std::unexpected(engine_error(*engine_failure));
  if (loaded.empty()) co_return std::unexpected(CoreError::other("Failed to determine loaded image ID"));

  // For example, manifest image "app:2" gives target "app:2", and "localhost:5000/app" gives
  // "localhost:5000/app:latest".
  auto [repo, tag] = split_image_reference(manifest_image);
  const std::string target = repo + ":" + tag;
  // Looked up before tagging, so the target is recorded for rollback only when this run brought it
  // into being.
  auto target_existed = co_await helper::inspect_image_ref_exists(engine, target, token);
  if (!target_existed) co_return std::unexpected(target_existed.error());
  // When the load already produced the target name, no tag call is made and nothing more is
  // recorded.
  if (loaded != target) {
    auto tagging = docker::Request::post({"images", loaded, "tag"});
    tagging.with_query("repo", repo).with_query("tag", tag);
    auto tagged = co_await engine->call(std::move(tagging), token);
    // The loaded image stays; only the restore ends.
    if (!tagged) co_return std::unexpected(engine_error(tagged.error()));
    if (!*target_existed) record_reference(target, created->image_refs);
    // The backup's own tag goes only once the image is safe under the target.
    if (loaded.find("kestrelyn-backup") != std::string::npos) {
      auto untag = docker::Request::del({"images", loaded});
      untag.with_query("force", "false").with_query("noprune", "true");
      auto untagged = co_await engine->call(std::move(untag), token);
      (void)untagged;
      auto& refs = created->image_refs;
      // The untagged name is gone from the engine, so roll_back must not try to delete it. The
      // container is then created from the target name.
      refs.erase(std::remove(refs.begin(), refs.end(), loaded), refs.end());
      loaded = target;
    }
  }
  co_return loaded;
}

// Copies only a string Driver, an array Config and an object Options from the record's IPAM. A
// missing or mistyped IPAM gives an empty object, and any other IPAM keys are dropped.
ipc::Json ipam_of(const ipc::Json& record) {
  ipc::Json ipam = ipc::Json::object();
  auto found = record.find("IPAM");
  if (found == record.end() || !found->is_object()) return ipam;
  if (auto driver = found->find("Driver"); driver != found->end() && driver->is_string()) ipam["Driver"] = *driver;
  if (auto config = found->find("Config"); config != found->end() && config->is_array()) ipam["Config"] = *config;
  if (auto options = found->find("Options"); options != found->end() && options->is_object()) ipam["Options"] = *options;
  return ipam;
}

// All or nothing: a single non-string value, a missing key or a non-object gives {} rather than a
// filtered copy.
ipc::Json string_map(const ipc::Json& record, const char* key) {
  auto found = record.find(key);
  if (found == record.end() || !found->is_object()) return ipc::Json::object();
  for (const auto& [ignored, value] : found->items()) {
    if (!value.is_string()) return ipc::Json::object();
  }
  return *found;
}

// Walks the archived networks in ascending name order. Each one that any inspect call fails to
// find is created. Networks made here are not recorded in Created, so roll_back leaves them
// behind.
asio::awaitable<std::expected<void, CoreError>> prepare_restore_networks(Engine engine,
                                                                         std::map<std::string, ipc::Json> networks,
                                                                         async::CancellationToken token) {
  for (const auto& [name, record] : networks) {
    if (token.is_cancelled()) co_return std::unexpected(cancelled());
    auto inspect = docker::Request::get({"networks", name});
    auto exists = co_await engine->call(std::move(inspect), token);
    // Any successful inspect counts as present; the archived settings are not compared with the
    // existing network.
    if (exists) continue;
    const ipc::Json object = record.is_object() ? record : ipc::Json::object();
    auto driver = object.find("Driver");
    auto internal = object.find("Internal");
    // Driver falls back to "bridge". Internal is true only for a boolean true. The remaining flags
    // are always sent as false, whatever the archive held.
    ipc::Json body = {{"Name", name},
                      {"Driver", driver != object.end() && driver->is_string() ? *driver : ipc::Json("bridge")},
                      {"Internal", internal != object.end() && internal->is_boolean() && internal->get<bool>()},
                      {"Labels", string_map(object, "Labels")},
                      {"Options", string_map(object, "Options")},
                      {"IPAM", ipam_of(object)},
                      {"CheckDuplicate", false},
                      {"Attachable", false},
                      {"Ingress", false},
                      {"EnableIPv6", false}};
    auto create = docker::Request::post({"networks", "create"});
    create.with_json(body);
    auto made = co_await engine->call(std::move(create), token);
    // The first failed create stops the stage; networks already made stay.
    if (!made) co_return std::unexpected(engine_error(made.error()));
  }
  co_return std::expected<void, CoreError>{};
}

// Mounts the new host path into a helper, unpacks the member into it and removes the helper. Every
// failure, cancellation included, is wrapped with the path and the index.
asio::awaitable<std::expected<void, CoreError>> restore_one_bind_mount(Engine engine, ipc::BindMountRemap remap,
                                                                       fs::path member, async::CancellationToken token) {
  helper::HelperMountSource source = helper::HostPathSource{remap.new_host_path};
  auto created = co_await helper::create_backup_helper(engine, std::move(source), true, token);
  if (!created) co_return std::unexpected(created.error());
  // Starts as the cancel result, so a cancel that lands while the helper is made skips the upload
  // but still removes the helper.
  std::expected<void, CoreError> unit = std::unexpected(cancelled());
  if (!token.is_cancelled()) {
    auto uploaded = co_await upload_member(engine, created->id(), member, token);
    unit = std::move(uploaded);
  }
  // Runs on every path once the helper exists, before the result is judged.
  co_await created->remove();
  if (!unit) {
    // For example, "Failed to restore bind mount /srv/web (index 2): ..." followed by the inner
    // error's description.
    co_return std::unexpected(CoreError::other(fmt::format("Failed to restore bind mount {} (index {}): {}",
                                                           remap.new_host_path, remap.index,
                                                           error::describe(unit.error()))));
  }
  co_return unit;
}

// Gives each remap that asks for data a stage number counted from first. It then restores only
// those whose archive row is an included directory, checking the target and the member file first.
asio::awaitable<std::expected<void, CoreError>> restore_bind_mount_archives(
    Engine engine, std::vector<ipc::BindMountRemap> remaps, std::vector<types::ArchiveBindMountBackupInfo> rows,
    fs::path folder, progress::ProgressSender sender, async::CancellationToken token, std::uint32_t first,
    std::uint32_t total) {
  std::map<std::uint32_t, types::ArchiveBindMountBackupInfo> by_index;
  for (auto& row : rows) by_index[row.index] = row;
  std::uint32_t k = 0;
  for (const auto& remap : remaps) {
    if (token.is_cancelled()) co_return std::unexpected(cancelled());
    // The number is taken before k moves, and k moves for every remap with restore_data, even one
    // skipped below. For example, with first=4 and remaps A(data), B(no data), C(data), A gets 4
    // and C gets 5. The numbers match data_count in run_restore, but a skipped data remap uses a
    // number without sending progress.
    const std::uint32_t number = first + k;
    if (remap.restore_data) ++k;
    auto row = by_index.find(remap.index);
    if (!remap.restore_data || row == by_index.end() || !row->second.included ||
        row->second.kind != ipc::BindMountKind::Directory) {
      continue;
    }
    // Checked again here, although run_restore already checked it, right before the path is
    // written to.
    auto valid = bind_mount::validate_bind_mount_target(remap.new_host_path);
    if (!valid) co_return std::unexpected(valid.error());
    const fs::path member = folder / "bind_mounts" / fmt::format("{}.tar.gz", remap.index);
    struct stat info{};
    // A member the manifest promises but the extracted folder lacks is an error. It names the
    // original host_path, not the new one.
    if (::stat(member.c_str(), &info) != 0) {
      co_return std::unexpected(CoreError::other(fmt::format("Backup archive is missing bind_mounts/{}.tar.gz (for {})",
                                                             remap.index, row->second.host_path)));
    }
    auto record = stage("Restoring bind mount: " + remap.new_host_path, number, total);
    auto sent = co_await send_progress(sender, std::move(record));
    if (!sent) co_return std::unexpected(sent.error());
    auto restored = co_await restore_one_bind_mount(engine, remap, member, token);
    if (!restored) co_return restored;
  }
  co_return std::expected<void, CoreError>{};
}

// Any failed inspect, whether the volume is not found or the transport failed, reads as absent.
asio::awaitable<bool> volume_exists(Engine engine, std::string name, async::CancellationToken token) {
  auto inspect = docker::Request::get({"volumes", name});
  auto found = co_await engine->call(std::move(inspect), token);
  co_return found.has_value();
}

// Runs a helper on the target volume, empties it first when clear is set, then unpacks the member.
// The helper is removed whatever happened, and its removal result is ignored.
asio::awaitable<std::expected<void, CoreError>> restore_volume_archive(Engine engine, std::string target, fs::path member,
                                                                       bool clear, async::CancellationToken token) {
  if (token.is_cancelled()) co_return std::unexpected(cancelled());
  auto created = co_await helper::create_volume_restore_helper(engine, target, token);
  if (!created) co_return std::unexpected(created.error());
  std::expected<void, CoreError> result;
  if (clear) {
    // Finished before the upload starts, so it can never remove restored files.
    std::vector<std::string> argv{"sh", "-c", "rm -rf /data/* /data/.[!.]* /data/..?*"};
    auto cleared = co_await helper::run_helper_command(engine, created->id(), std::move(argv), token);
    // A failed clear skips the upload; unpacking over stale files would mix old and new data.
    if (!cleared) result = std::unexpected(cleared.error());
  }
  if (result && token.is_cancelled()) result = std::unexpected(cancelled());
  if (result) {
    auto uploaded = co_await upload_member(engine, created->id(), member, token);
    result = std::move(uploaded);
  }
  co_await created->remove();
  co_return result;
}

asio::awaitable<std::expected<void, CoreError>> restore_volumes(Engine engine,
                                                                std::vector<types::ArchiveVolumeBackupInfo> rows,
                                                                fs::path folder, ipc::VolumeConflictStrategy strategy,
                                                                std::set<std::string> existed_before,
                                                                async::CancellationToken token) {
  struct stat info{};
  // An archive with no volumes directory has nothing to restore and succeeds.
  if (::stat((folder / "volumes").c_str(), &info) != 0) co_return std::expected<void, CoreError>{};
  for (const auto& row : rows) {
    if (token.is_cancelled()) co_return std::unexpected(cancelled());
    const fs::path member = folder / "volumes" / (row.name + ".tar.gz");
    // Rows with an invalid name or no member file are skipped silently, not reported.
    if (!helper::is_valid_volume_name(row.name) || ::stat(member.c_str(), &info) != 0) continue;
    // Decided on the volumes that were there before the container was created: creating it
    // made its named volumes.
    std::string target = row.name;
    // Skip leaves a volume that existed before untouched. Rename writes to name-restored instead.
    // For example, "data" becomes "data-restored". This is the same name create_restored_container
    // gave the container's mounts.
    if (strategy == ipc::VolumeConflictStrategy::Skip && existed_before.contains(row.name)) continue;
    if (strategy == ipc::VolumeConflictStrategy::Rename && existed_before.contains(row.name)) {
      target = row.name + "-restored";
    }
    const bool present = co_await volume_exists(engine, target, token);
    // Only a missing target is created, with default driver, no options and no labels. A failed
    // create stops the stage.
    if (!present) {
      auto create = docker::Request::post({"volumes", "create"});
      create.with_json({{"Name", target}, {"Driver", ""}, {"DriverOpts", ipc::Json::object()}, {"Labels", ipc::Json::object()}});
      auto made = co_await engine->call(std::move(create), token);
      if (!made) co_return std::unexpected(engine_error(made.error()));
    }
    bool clear = false;
    // Only Overwrite clears, and it asks the engine now rather than existed_before.
    if (strategy == ipc::VolumeConflictStrategy::Overwrite) clear = co_await volume_exists(engine, row.name, token);
    auto restored = co_await restore_volume_archive(engine, target, member, clear, token);
    if (!restored) co_return restored;
  }
  co_return std::expected<void, CoreError>{};
}

// Keeps the string items in order and drops the rest. For example, ["a",1,"b"] gives ["a","b"].
std::vector<std::string> string_elements(const ipc::Json& value) {
  std::vector<std::string> out;
  for (const auto& element : value) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

// Copies only the listed endpoint keys, skipping absent and null ones. A non-object gives {},
// which still connects the network with default settings.
ipc::Json endpoint_settings(const ipc::Json& value) {
  static const char* const kKeys[] = {"IPAMConfig", "Links", "Aliases", "MacAddress", "DriverOpts", "NetworkID",
                                      "EndpointID", "Gateway", "IPAddress", "IPPrefixLen", "IPv6Gateway",
                                      "GlobalIPv6Address", "GlobalIPv6PrefixLen", "DNSNames"};
  ipc::Json settings = ipc::Json::object();
  if (!value.is_object()) return settings;
  for (const char* key : kKeys) {
    auto found = value.find(key);
    if (found != value.end() && !found->is_null()) settings[key] = *found;
  }
  return settings;
}

// What create_restored_container needs. archived_volumes holds the manifest's volume names, rows
// and remaps drive the bind source rewrite, and port_bindings replaces the archived bindings when
// set.
struct CreateInputs {
  ipc::Json record;
  std::string image;
  std::string name;
  std::set<std::string> archived_volumes;
  ipc::VolumeConflictStrategy strategy{};
  types::RestoreBindMountPreview rows;
  std::vector<ipc::BindMountRemap> remaps;
  std::optional<std::vector<ipc::PortMapping>> port_bindings;
};

// Builds the create body from the archived inspect record, keeping only fields of the expected
// types. It sends POST containers/create with the chosen name and records the id at once. Then it
// connects every network after the first. The container is never started.
asio::awaitable<std::expected<std::string, CoreError>> create_restored_container(Engine engine, CreateInputs in,
                                                                                 async::CancellationToken token,
                                                                                 std::shared_ptr<Created> created) {
  const ipc::Json& record = in.record;
  ipc::Json body = ipc::Json::object();
  body["Image"] = in.image;
  auto config = record.find("Config");
  if (config != record.end() && config->is_object()) {
    for (const char* key : {"Env", "Cmd", "Entrypoint"}) {
      auto found = config->find(key);
      if (found != config->end() && found->is_array()) body[key] = string_elements(*found);
    }
    for (const char* key : {"WorkingDir", "User"}) {
      auto found = config->find(key);
      if (found != config->end() && found->is_string()) body[key] = *found;
    }
    auto labels = config->find("Labels");
    if (labels != config->end() && labels->is_object() &&
        std::all_of(labels->begin(), labels->end(), [](const auto& v) { return v.is_string(); })) {
      body["Labels"] = *labels;
    }
    auto exposed = config->find("ExposedPorts");
    if (exposed != config->end() && exposed->is_object() &&
        std::all_of(exposed->begin(), exposed->end(), [](const auto& v) { return v.is_object() && v.empty(); })) {
      body["ExposedPorts"] = *exposed;
    }
  }
  auto host_config = record.find("HostConfig");
  // With no HostConfig key at all, the body carries none. A present but non-object value is
  // replaced by {}.
  if (host_config != record.end()) {
    ipc::Json hc = host_config->is_object() ? *host_config : ipc::Json::object();
    const bool rename = in.strategy == ipc::VolumeConflictStrategy::Rename;
    if (auto binds = hc.find("Binds"); binds != hc.end() && binds->is_array()) {
      for (auto& entry : *binds) {
        if (!entry.is_string()) continue;
        const std::string text = entry.get<std::string>();
        auto parsed = bind_mount::parse_bind_spec(text);
        if (!parsed) continue;
        const auto& source = parsed->host_path;
        // Sources with a slash that are not archived volumes are host paths and are left to the
        // rewrite below. Only the remaining names go on to the rename check.
        if (!in.archived_volumes.contains(source) && source.find('/') != std::string::npos) continue;
        if (!rename || !helper::is_valid_volume_name(source)) continue;
        const bool exists = co_await volume_exists(engine, source, token);
        // Keeps everything from the first colon. For example, under Rename, "data:/var/lib/app:ro"
        // becomes "data-restored:/var/lib/app:ro" when "data" exists. It is checked before the
        // container is created, like existed_before.
        if (exists) entry = source + "-restored" + text.substr(text.find(':'));
      }
    }
    if (auto mounts = hc.find("Mounts"); mounts != hc.end() && mounts->is_array() && rename) {
      for (auto& mount : *mounts) {
        if (!mount.is_object()) continue;
        auto source = mount.find("Source");
        if (source == mount.end() || !source->is_string()) continue;
        const std::string name = source->get<std::string>();
        // Mounts are renamed only for volumes in the archive.
        if (in.archived_volumes.empty() || !in.archived_volumes.contains(name)) continue;
        if (!helper::is_valid_volume_name(name)) continue;
        const bool exists = co_await volume_exists(engine, name, token);
        if (exists) mount["Source"] = name + "-restored";
      }
    }
    std::map<std::uint32_t, ipc::BindMountRemap> by_index;
    for (const auto& remap : in.remaps) by_index[remap.index] = remap;
    bind_mount::VolumeNames volume_names(in.archived_volumes.begin(), in.archived_volumes.end());
    // Host paths of bind mounts are rewritten using the preview rows, the remaps keyed by index
    // and the volume names. An error here stops the restore before anything is created.
    auto rewritten = bind_mount::rewrite_bind_mount_sources(std::move(hc), in.rows, by_index, volume_names);
    if (!rewritten) co_return std::unexpected(rewritten.error());
    hc = std::move(*rewritten);
    std::optional<ipc::Json> bindings;
    // When the caller gave no port mappings, or they yield no bindings, PortBindings is dropped,
    // so the archived host ports are not reused.
    if (in.port_bindings) bindings = ports::restore_port_bindings_from_mappings(*in.port_bindings);
    if (bindings) {
      hc["PortBindings"] = std::move(*bindings);
    } else {
      hc.erase("PortBindings");
    }
    body["HostConfig"] = std::move(hc);
  }
  // Pairs of network name and endpoint settings, in the ascending key order noted below.
  std::vector<std::pair<std::string, ipc::Json>> networks;
  ipc::Json::json_pointer networks_pointer("/NetworkSettings/Networks");
  if (record.contains(networks_pointer) && record.at(networks_pointer).is_object()) {
    // nlohmann's objects iterate in ascending key order.
    for (const auto& [name, value] : record.at(networks_pointer).items()) {
      networks.emplace_back(name, endpoint_settings(value));
    }
  }
  ipc::Json endpoints = ipc::Json::object();
  // Only the first network goes into the create call. The rest are joined one by one after the
  // container exists.
  if (!networks.empty()) endpoints[networks.front().first] = networks.front().second;
  body["NetworkingConfig"] = {{"EndpointsConfig", std::move(endpoints)}};

  auto create = docker::Request::post({"containers", "create"});
  create.with_query("name", in.name);
  create.with_json(body);
  auto answer = co_await engine->call_json(std::move(create), token);
  if (!answer) co_return std::unexpected(engine_error(answer.error()));
  const std::string id = answer->value("Id", "");
  // Recorded before the connects, so a cancel or failed connect still lets roll_back remove the
  // container.
  created->container_id = id;
  for (std::size_t i = 1; i < networks.size(); ++i) {
    if (token.is_cancelled()) co_return std::unexpected(cancelled());
    auto connect = docker::Request::post({"networks", networks[i].first, "connect"});
    connect.with_json({{"Container", id}, {"EndpointConfig", networks[i].second}});
    auto connected = co_await engine->call(std::move(connect), token);
    // The first failed connect ends the restore with the container left created.
    if (!connected) co_return std::unexpected(engine_error(connected.error()));
  }
  co_return id;
}

// total is data_count + 5. The stages are: extract 1, image 2, networks 3, bind mounts 4 to
// data_count+3, create data_count+4, volumes data_count+5. For example, two data remaps give total
// 7.
struct RunInputs {
  archive::ReadBackupArchive archive;
  ipc::RestoreContainerParams params;
  types::RestoreBindMountPreview rows;
  std::uint32_t data_count{};
  std::uint32_t total{};
  fs::path folder;
};

// Runs the stages in that fixed order, sending a progress stage before each one. It checks
// cancellation between them. The final message carries the new container's id.
asio::awaitable<std::expected<void, CoreError>> run_restore_container(Engine engine, std::shared_ptr<RunInputs> in,
                                                                      progress::ProgressSender sender,
                                                                      async::CancellationToken token,
                                                                      std::shared_ptr<Created> created) {
  const auto total = in->total;
  const auto n = in->data_count;
  const auto& manifest = in->archive.manifest;
  auto record = stage("Extracting archive", 1, total);
  auto sent = co_await send_progress(sender, std::move(record));
  if (!sent) co_return std::unexpected(sent.error());
  // Unpacks the archive into the temporary folder on a blocking thread. Every later stage reads
  // members from there.
  auto extract = [path = in->params.archive_path, folder = in->folder] {
    return archive::extract_backup_archive(path, folder);
  };
  auto extracted = co_await async::run_blocking(std::move(extract));
  if (!extracted) co_return std::unexpected(extracted.error());

  // The helper image is only needed when bind data or volumes will be restored. Any failed inspect
  // leads to a pull.
  if (n > 0 || !manifest.volumes.empty()) {
    auto inspect = docker::Request::get({"images", std::string(helper::kHelperImage), "json"});
    auto present = co_await engine->call(std::move(inspect), token);
    if (!present) {
      auto pulled = co_await helper::ensure_helper_image(engine, token);
      if (!pulled) co_return std::unexpected(pulled.error());
    }
  }
  if (token.is_cancelled()) co_return std::unexpected(cancelled());
  record = stage("Loading image", 2, total);
  sent = co_await send_progress(sender, std::move(record));
  if (!sent) co_return std::unexpected(sent.error());
  auto image = co_await load_backup_image(engine, in->folder, manifest.image, token, created);
  if (!image) co_return std::unexpected(image.error());

  if (token.is_cancelled()) co_return std::unexpected(cancelled());
  record = stage("Preparing networks", 3, total);
  sent = co_await send_progress(sender, std::move(record));
  if (!sent) co_return std::unexpected(sent.error());
  auto networks = co_await prepare_restore_networks(engine, in->archive.config.networks, token);
  if (!networks) co_return networks;

  if (n > 0) {
    // Same cancellation check as the other stages, expressed through check_cancelled with the
    // shared text.
    auto checked = check_cancelled(token, kCancelled);
    if (!checked) co_return checked;
    auto restored = co_await restore_bind_mount_archives(engine, in->params.bind_mount_remaps, manifest.bind_mounts,
                                                         in->folder, sender, token, 4, total);
    if (!restored) co_return restored;
  }

  if (token.is_cancelled()) co_return std::unexpected(cancelled());
  record = stage("Creating container", n + 4, total);
  sent = co_await send_progress(sender, std::move(record));
  if (!sent) co_return std::unexpected(sent.error());
  std::set<std::string> existed_before;
  std::set<std::string> archived_volumes;
  // Measured before the create, since creating the container makes its named volumes.
  // restore_volumes decides Skip and Rename from this set.
  for (const auto& volume : manifest.volumes) {
    archived_volumes.insert(volume.name);
    const bool exists = co_await volume_exists(engine, volume.name, token);
    if (exists) existed_before.insert(volume.name);
  }
  // The name comes from the request if given, otherwise from the manifest.
  CreateInputs inputs{in->archive.config.container,
                      *image,
                      in->params.container_name.value_or(manifest.container_name),
                      archived_volumes,
                      in->params.volume_strategy,
                      in->rows,
                      in->params.bind_mount_remaps,
                      in->params.port_bindings};
  auto container = co_await create_restored_container(engine, std::move(inputs), token, created);
  if (!container) co_return std::unexpected(container.error());

  auto checked = check_cancelled(token, kCancelled);
  if (!checked) co_return checked;
  record = stage("Restoring volumes", n + 5, total);
  sent = co_await send_progress(sender, std::move(record));
  if (!sent) co_return std::unexpected(sent.error());
  // Volumes are filled after the container exists, so volumes the create made are present and only
  // need their data.
  auto volumes = co_await restore_volumes(engine, manifest.volumes, in->folder, in->params.volume_strategy,
                                          std::move(existed_before), token);
  if (!volumes) co_return volumes;
  record = ipc::ContainerBackupProgress{ipc::BackupProgressRestoreCompleted{*container}};
  sent = co_await send_progress(sender, std::move(record));
  if (!sent) co_return std::unexpected(sent.error());
  co_return std::expected<void, CoreError>{};
}

// Removes what the run recorded: the container first, then the images newest first. It uses its
// own token rather than the run's cancelled one, and ignores every result.
asio::awaitable<void> roll_back(Engine engine, std::shared_ptr<Created> created) {
  async::CancellationToken token;
  if (created->container_id) {
    auto remove = docker::Request::del({"containers", *created->container_id});
    // force=true removes the container whatever its state. v=false keeps its volumes, which may
    // hold data that existed before the restore.
    remove.with_query("v", "false").with_query("force", "true").with_query("link", "false");
    auto removed = co_await engine->call(std::move(remove), token);
    (void)removed;
  }
  while (!created->image_refs.empty()) {
    auto remove = docker::Request::del({"images", created->image_refs.back()});
    // Popped before the call, so each reference is tried exactly once even when its removal fails.
    created->image_refs.pop_back();
    remove.with_query("force", "true").with_query("noprune", "false");
    auto removed = co_await engine->call(std::move(remove), token);
    (void)removed;
  }
}

}  // namespace

std::pair<std::string, std::string> split_image_reference(std::string_view reference) {
  // A digest names no tag; the image is tagged under its repository's default.
  if (auto at = reference.find('@'); at != std::string_view::npos) reference = reference.substr(0, at);
  // A colon counts as the tag separator only after the last slash. For example, "nginx:1.25" gives
  // ("nginx","1.25"), while "localhost:5000/app" gives ("localhost:5000/app","latest").
  auto slash = reference.rfind('/');
  auto colon = reference.rfind(':');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon > slash)) {
    return {std::string(reference.substr(0, colon)), std::string(reference.substr(colon + 1))};
  }
  return {std::string(reference), "latest"};
}

// Checks the request against the archive before touching the engine, makes a private temporary
// folder and runs the stages. When the run failed under cancellation, it rolls back what was
// created. The folder is removed in every case.
asio::awaitable<std::expected<void, CoreError>> run_restore(Engine engine, ipc::RestoreContainerParams params,
                                                           progress::ProgressSender sender,
                                                           async::CancellationToken token) {
  auto absolute = archive::validate_absolute_path(params.archive_path, "archivePath");
  if (!absolute) co_return std::unexpected(absolute.error());
  auto read_work = [path = params.archive_path] { return archive::read_backup_archive(path); };
  auto read = co_await async::run_blocking(std::move(read_work));
  if (!read) co_return std::unexpected(read.error());
  // An archive version that check_format_version does not accept stops the restore here.
  auto supported = archive::check_format_version(read->manifest.version);
  if (!supported) co_return std::unexpected(supported.error());
  auto rows = bind_mount::build_restore_bind_mount_rows(read->config.container, read->manifest, read->entries);
  std::set<std::uint32_t> indices;
  for (const auto& row : rows.rows) indices.insert(row.index);
  std::uint32_t data_count = 0;
  for (const auto& remap : params.bind_mount_remaps) {
    // Every remap must name an index the archive's rows know. One unknown index rejects the whole
    // request.
    if (!indices.contains(remap.index)) {
      co_return std::unexpected(CoreError::invalid_param(
          fmt::format("bindMountRemaps contains unknown bind mount index {}", remap.index)));
    }
    auto valid = bind_mount::validate_bind_mount_target(remap.new_host_path);
    if (!valid) co_return std::unexpected(valid.error());
    // The path goes into "path:/target" mount texts.
    if (remap.new_host_path.find_first_of(":,") != std::string::npos) {
      co_return std::unexpected(CoreError::invalid_param("host path cannot be mounted: " + remap.new_host_path));
    }
    // Counted for every remap with restore_data, even one whose row is later skipped. This keeps
    // total and the stage numbers in step with restore_bind_mount_archives.
    if (remap.restore_data) ++data_count;
  }
  auto make_folder = []() -> std::expected<fs::path, CoreError> {
    std::string pattern = (fs::path(temporary_root()) / "kestrelyn-restore-XXXXXX").string();
    // mkdtemp replaces XXXXXX in place and creates the directory, so pattern then holds the real
    // path.
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(gzip::errno_error(errno));
    return fs::path(pattern);
  };
  auto folder = co_await async::run_blocking(std::move(make_folder));
  if (!folder) co_return std::unexpected(folder.error());

  auto inputs = std::make_shared<RunInputs>(
      RunInputs{std::move(*read), std::move(params), std::move(rows), data_count, data_count + 5, *folder});
  auto created = std::make_shared<Created>();
  auto result = co_await run_restore_container(engine, inputs, sender, token, created);
  // Rollback happens only for a failure under cancellation. Any other failure leaves the container
  // and images it made in place.
  if (!result && token.is_cancelled()) co_await roll_back(engine, created);
  auto remove_folder = [folder = *folder] {
    std::error_code ignored;
    // Removal errors are ignored, so cleanup never replaces the run's own result.
    fs::remove_all(folder, ignored);
  };
  co_await async::run_blocking(std::move(remove_folder));
  co_return result;
}

}  // namespace kestrelyn::backup::operation
