/*
 * Creates, uses and removes short-lived helper containers that mount a volume or host path at
 * /data on the engine's host. The two create_* entry points check the mount source and build a
 * HostConfig, then call create_helper. create_helper hands the create request to a detached task,
 * so a container whose answer arrives after the run gave up is still removed; it then starts the
 * container and wraps it in a HelperContainer guard. export_helper_tarball streams the engine's
 * archive of /data through a gzip writer on the blocking pool in batches. The probes create a
 * helper, run a command through run_helper_command, remove the helper and classify the output; the
 * target probe also races a timer task that cancels its token.
 */
#include "core/backup/helper.hpp"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "core/async/blocking.hpp"
#include "core/async/task.hpp"
#include "core/backup/gzip.hpp"
#include "core/backup/work_in_flight.hpp"
#include "core/docker/client.hpp"
#include "core/docker/multiplexed_stream.hpp"
#include "core/docker/to_core_error.hpp"
#include "core/host_resolver/credential_store.hpp"
#include "base/text/unicode_space.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::backup::helper {

namespace asio = boost::asio;
using error::CoreError;

namespace {

// A batch is written once it reaches 1 MiB or the stream ends; a whole chunk is appended before
// the check, so a batch may exceed this by up to one chunk.
constexpr std::size_t kWriteBatch = 1024 * 1024;

CoreError engine_error(const docker::DockerError& failure) { return docker::to_core_error(failure); }

// The fixed prefix plus a fresh UUID v4, so concurrent runs do not ask for the same container
// name.
std::string helper_name() { return std::string(kHelperNamePrefix) + host_resolver::new_uuid_v4(); }

// The compressed file an export writes, kept together across awaits.
struct CompressedFile {
  // Members are built in declaration order (fd, sink, writer), so the writer is bound to a sink
  // that already exists.
  explicit CompressedFile(int descriptor) : fd(descriptor), sink(descriptor), writer(sink) {}
  // Closes only a descriptor that write_compressed has not already closed and set to -1, i.e.
  // after a failed or cancelled export.
  ~CompressedFile() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
  gzip::FdSink sink;
  gzip::Writer writer;
};

// The blocking lambda holds its own shared_ptr, so the file stays alive even if the awaiting
// coroutine unwinds first. With `last` it also finishes the gzip stream and closes the file, so a
// failed close is reported rather than lost.
asio::awaitable<std::expected<void, CoreError>> write_compressed(std::shared_ptr<CompressedFile> file,
                                                                 std::string batch, bool last) {
  auto work = [file, batch = std::move(batch), last]() -> std::expected<void, CoreError> {
    if (!batch.empty()) {
      auto written = file->writer.write(batch);
      if (!written) return written;
    }
    if (!last) return {};
    auto finished = file->writer.finish();
    if (!finished) return finished;
    // fd is set to -1 before close, so the destructor never closes it a second time, whether or
    // not close succeeds.
    if (::close(std::exchange(file->fd, -1)) != 0) return std::unexpected(gzip::errno_error(errno));
    return {};
  };
  auto done = co_await async::run_blocking(std::move(work));
  co_return done;
}

// ASCII-only lowercasing: other bytes, including UTF-8 sequences, pass unchanged; "Bind Source"
// becomes "bind source".
std::string lower(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Shared by the probe and its deadline task, so the probe can tell after the fact that the timer,
// not its own failure, ended it.
struct DeadlineState {
  std::atomic<bool> fired{false};
};

// Waits for `limit` or for `done`, whichever comes first.
asio::awaitable<void> deadline(std::chrono::steady_clock::duration limit, async::CancellationToken probe,
                               async::CancellationToken done, std::shared_ptr<DeadlineState> state) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto raced = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || done.cancelled());
  // Index 0 means the timer finished first. The second check skips a probe that finished just as
  // the timer fired, so a completed probe is not reported as timed out.
  if (raced.index() == 0 && !done.is_cancelled()) {
    state->fired = true;
    probe.cancel();
  }
}

// The timed part of a target probe; the helper it creates is left in `slot` for the caller.
asio::awaitable<std::expected<std::string, CoreError>> target_listing(
    Engine engine, std::string path, std::shared_ptr<std::optional<HelperContainer>> slot,
    async::CancellationToken token) {
  // The image check comes first because helper creation uses the helper image.
  auto image = co_await ensure_helper_image(engine, token);
  if (!image) co_return std::unexpected(image.error());
  HelperMountSource source = HostPathSource{path};
  auto created = co_await create_backup_helper(engine, std::move(source), false, token);
  if (!created) co_return std::unexpected(created.error());
  // The guard goes into the caller's slot before the listing runs, so the caller can remove it
  // even if the listing fails or is cancelled.
  slot->emplace(std::move(*created));
  auto id = (*slot)->id();
  // Prints at most one entry, so empty output means an empty directory. The pipeline's exit status
  // is head's.
  std::vector<std::string> argv{"sh", "-c", "ls -A /data | head -n 1"};
  auto listed = co_await run_helper_command(engine, std::move(id), std::move(argv), token);
  co_return listed;
}

}  // namespace

// FullMatch needs at least two characters: an alphanumeric, then one or more of alphanumerics,
// '_', '.', '-'. "a" fails, "db_1" passes. The regex is compiled once.
bool is_valid_volume_name(std::string_view name) {
  static const re2::RE2 grammar("[a-zA-Z0-9][a-zA-Z0-9_.-]+");
  return re2::RE2::FullMatch(re2::StringPiece(name.data(), name.size()), grammar);
}

// A host path must be non-empty, absolute and free of ':' and ','. For example, "/srv/a:b" is
// refused.
std::expected<void, CoreError> check_mount_source(const HelperMountSource& source) {
  if (const auto* volume = std::get_if<VolumeSource>(&source)) {
    if (is_valid_volume_name(volume->name)) return {};
    return std::unexpected(CoreError::invalid_param("invalid volume name: " + volume->name));
  }
  const auto& path = std::get<HostPathSource>(source).path;
  if (path.empty() || path.front() != '/' || path.find_first_of(":,") != std::string::npos) {
    return std::unexpected(CoreError::invalid_param("host path cannot be mounted: " + path));
  }
  return {};
}

ipc::Json build_helper_host_config(const HelperMountSource& source, bool writable) {
  ipc::Json config = ipc::Json::object();
  if (const auto* volume = std::get_if<VolumeSource>(&source)) {
    // Volumes get ":ro" whatever `writable` says; the restore helper builds its own read-write
    // config instead.
    config["Binds"] = ipc::Json::array({volume->name + ":/data:ro"});
  } else if (writable) {
    config["Binds"] = ipc::Json::array({std::get<HostPathSource>(source).path + ":/data"});
  } else {
    config["Mounts"] = ipc::Json::array({{{"Target", "/data"},
                                          {"Source", std::get<HostPathSource>(source).path},
                                          {"Type", "bind"},
                                          {"ReadOnly", true}}});
  }
  // The engine deletes the helper once it stops, in addition to the explicit removal.
  config["AutoRemove"] = true;
  return config;
}

namespace {

// The unused WorkInFlight lives in the coroutine frame until the removal completes.
asio::awaitable<void> remove_unwound_helper(Engine engine, std::string id, [[maybe_unused]] WorkInFlight work) {
  co_await remove_backup_helper(std::move(engine), std::move(id));
}

}  // namespace

HelperContainer::HelperContainer(Engine engine, std::string id, asio::any_io_executor executor)
    : engine_(std::move(engine)), id_(std::move(id)), executor_(std::move(executor)) {}

// Moves ownership: the source's owned_ becomes false, so only the new guard removes the helper.
HelperContainer::HelperContainer(HelperContainer&& other) noexcept
    : engine_(std::move(other.engine_)),
      id_(std::move(other.id_)),
      executor_(std::move(other.executor_)),
      owned_(std::exchange(other.owned_, false)) {}

// Skips guards that were moved from or already removed, and those with no engine or id.
HelperContainer::~HelperContainer() {
  if (!owned_ || !engine_ || id_.empty()) return;
  // Unwinding cannot wait for the engine; the removal runs on without us, and the daemon's
  // shutdown waits for it.
  async::spawn_task(executor_, "backup.helper.remove", async::CancellationToken{},
                    remove_unwound_helper(engine_, id_, WorkInFlight{}));
}

asio::awaitable<void> HelperContainer::remove() {
  if (!owned_) co_return;
  // Cleared before the await, so a guard destroyed mid-removal does not spawn a second removal.
  owned_ = false;
  co_await remove_backup_helper(engine_, id_);
}

asio::awaitable<void> remove_backup_helper(Engine engine, std::string id) {
  // A token of its own: removal runs after the run's token was cancelled too.
  async::CancellationToken token;
  // t=1 gives the container one second to exit before it is killed. The result is ignored, as
  // removal follows either way.
  auto stop = docker::Request::post({"containers", id, "stop"});
  stop.with_query("t", "1");
  auto stopped = co_await engine->call(std::move(stop), token);
  (void)stopped;
  auto remove = docker::Request::del({"containers", id});
  // force removes a container that is still running; with AutoRemove the stop may already have
  // deleted it, and that failure is ignored too.
  remove.with_query("v", "false").with_query("force", "true").with_query("link", "false");
  auto removed = co_await engine->call(std::move(remove), token);
  (void)removed;
}

// Any inspect failure, not only a 404, leads to a pull. The pull reports progress as JSON lines.
asio::awaitable<std::expected<void, CoreError>> ensure_helper_image(Engine engine,
                                                                    async::CancellationToken token) {
  auto inspect = docker::Request::get({"images", std::string(kHelperImage), "json"});
  auto inspected = co_await engine->call(std::move(inspect), token);
  if (inspected) co_return std::expected<void, CoreError>{};
  auto pull = docker::Request::post({"images", "create"});
  pull.with_query("fromImage", std::string(kHelperImage));
  auto opened = co_await engine->stream(std::move(pull), token);
  if (!opened) co_return std::unexpected(engine_error(opened.error()));
  for (;;) {
    auto line = co_await opened->next_line();
    if (!line) co_return std::unexpected(engine_error(line.error()));
    if (!*line) break;
    // Parsing without exceptions: an unparsable line gives a discarded value and is skipped.
    auto message = nlohmann::json::parse(**line, nullptr, false);
    if (message.is_object()) {
      auto failure = message.find("error");
      // Only a non-empty "error" string fails the pull; the stream ending (an empty line result)
      // means success.
      if (failure != message.end() && failure->is_string() && !failure->get_ref<const std::string&>().empty()) {
        co_return std::unexpected(CoreError::docker(failure->get<std::string>()));
      }
    }
  }
  co_return std::expected<void, CoreError>{};
}

asio::awaitable<std::expected<bool, CoreError>> inspect_image_ref_exists(Engine engine, std::string reference,
                                                                          async::CancellationToken token) {
  auto inspect = docker::Request::get({"images", reference, "json"});
  auto inspected = co_await engine->call(std::move(inspect), token);
  if (inspected) co_return true;
  const auto& failure = inspected.error();
  // Only a status error with 404 means absent; any other failure, including cancellation, is
  // returned as an error.
  if (failure.kind == docker::DockerErrorKind::Status && failure.number == 404) co_return false;
  co_return std::unexpected(engine_error(failure));
}

namespace {

// Cancellation in the same form as an engine-reported cancellation, so callers see one kind of
// error either way.
CoreError cancelled_error() { return engine_error(docker::DockerError{docker::DockerErrorKind::Cancelled, {}}); }

// The engine's answer to a helper's creation, kept for the run that asked while it still waits.
struct PendingCreate {
  // Set by the background task when the caller is still waiting; `abandoned` is set by a caller
  // that stopped waiting.
  std::optional<std::expected<nlohmann::json, docker::DockerError>> answer;
  bool abandoned = false;
};

// Runs a helper's creation to its answer whatever happens to the run that asked: the engine goes
// on creating a container whose request was cut off, and a helper whose id never reached us
// would stay on the user's engine. A run that gave up meanwhile left it here to be removed.
asio::awaitable<void> create_to_the_end(Engine engine, docker::Request create, std::shared_ptr<PendingCreate> pending,
                                        [[maybe_unused]] WorkInFlight work) {
  // A fresh token, so the run's cancellation cannot cut off a request the engine may already be
  // carrying out.
  auto answer = co_await engine->call_json(std::move(create), async::CancellationToken{});
  if (!pending->abandoned) {
    pending->answer = std::move(answer);
    co_return;
  }
  // A failed creation left nothing to remove; a successful one without a string Id cannot be
  // removed.
  if (!answer) co_return;
  auto id = answer->find("Id");
  if (id != answer->end() && id->is_string()) co_await remove_backup_helper(std::move(engine), id->get<std::string>());
}

asio::awaitable<std::expected<HelperContainer, CoreError>> create_helper(Engine engine, ipc::Json host_config,
                                                                         std::vector<std::string> command,
                                                                         async::CancellationToken token) {
  using namespace asio::experimental::awaitable_operators;
  ipc::Json body = {{"Image", std::string(kHelperImage)},
                    {"Cmd", command},
                    {"Labels", {{std::string(kHelperLabel), "true"}}},
                    {"HostConfig", std::move(host_config)}};
  auto create = docker::Request::post({"containers", "create"});
  create.with_query("name", helper_name());
  create.with_json(body);
  // Checked before spawning, so an already cancelled run creates no container at all.
  if (token.is_cancelled()) co_return std::unexpected(cancelled_error());
  auto executor = co_await asio::this_coro::executor;
  auto pending = std::make_shared<PendingCreate>();
  async::CancellationToken answered;
  async::spawn_task(executor, "backup.helper.create", answered,
                    create_to_the_end(engine, std::move(create), pending, WorkInFlight{}));
  // Ends when `answered` or the run's token is cancelled; whether `answer` is set tells which.
  co_await (answered.cancelled() || token.cancelled());
  if (!pending->answer) {
    // The run gave up first; the task removes whatever container its answer names.
    pending->abandoned = true;
    co_return std::unexpected(cancelled_error());
  }
  auto created = std::move(*pending->answer);
  if (!created) co_return std::unexpected(engine_error(created.error()));
  auto id_member = created->find("Id");
  if (id_member == created->end() || !id_member->is_string()) {
    co_return std::unexpected(CoreError::docker("container create answer without Id"));
  }
  const std::string id = id_member->get<std::string>();
  // From here the guard owns the container, and each failure path below removes it.
  HelperContainer helper(engine, id, executor);
  // The answer arrived but the run was cancelled too, so the new container is removed before
  // returning.
  if (token.is_cancelled()) {
    co_await helper.remove();
    co_return std::unexpected(cancelled_error());
  }
  auto start = docker::Request::post({"containers", id, "start"});
  auto started = co_await engine->call(std::move(start), token);
  if (!started) {
    // The error is converted before the removal's await, which takes no part in the result.
    auto failure = engine_error(started.error());
    co_await helper.remove();
    co_return std::unexpected(std::move(failure));
  }
  co_return std::move(helper);
}

}  // namespace

asio::awaitable<std::expected<HelperContainer, CoreError>> create_backup_helper(
    Engine engine, HelperMountSource source, bool writable, async::CancellationToken token,
    std::optional<std::vector<std::string>> command) {
  auto checked = check_mount_source(source);
  if (!checked) co_return std::unexpected(checked.error());
  auto host_config = build_helper_host_config(source, writable);
  // sleep infinity keeps the container running so commands can be executed in it later.
  std::vector<std::string> argv = command.value_or(std::vector<std::string>{"sleep", "infinity"});
  auto created = co_await create_helper(std::move(engine), std::move(host_config), std::move(argv), std::move(token));
  co_return created;
}

asio::awaitable<std::expected<HelperContainer, CoreError>> create_volume_restore_helper(
    Engine engine, std::string volume, async::CancellationToken token) {
  auto checked = check_mount_source(VolumeSource{volume});
  if (!checked) co_return std::unexpected(checked.error());
  // Unlike build_helper_host_config, the volume is bound read-write, since a restore writes into
  // it.
  ipc::Json host_config = {{"Binds", ipc::Json::array({volume + ":/data:rw"})}, {"AutoRemove", true}};
  std::vector<std::string> argv{"sleep", "infinity"};
  auto created = co_await create_helper(std::move(engine), std::move(host_config), std::move(argv), std::move(token));
  co_return created;
}

asio::awaitable<std::expected<std::uint64_t, CoreError>> export_helper_tarball(
    Engine engine, std::string id, std::filesystem::path output, async::CancellationToken token,
    std::string cancelled_text) {
  auto request = docker::Request::get({"containers", id, "archive"});
  request.with_query("path", std::string(kHelperMountPath));
  auto opened = co_await engine->stream(std::move(request), token);
  if (!opened) {
    // A failed open after cancellation is reported with the caller's cancellation text, not the
    // engine's error.
    if (token.is_cancelled()) co_return std::unexpected(CoreError::other(cancelled_text));
    co_return std::unexpected(engine_error(opened.error()));
  }
  auto open_file = [output]() -> std::expected<std::shared_ptr<CompressedFile>, CoreError> {
    // Volume and bind data may hold anything: owner-only.
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(gzip::errno_error(errno));
    return std::make_shared<CompressedFile>(fd);
  };
  auto file = co_await async::run_blocking(std::move(open_file));
  if (!file) co_return std::unexpected(file.error());
  std::uint64_t count = 0;
  std::string batch;
  for (;;) {
    // Checked before and after each read, so a cancelled export stops without writing the chunk it
    // just got. The file's destructor closes the descriptor.
    if (token.is_cancelled()) co_return std::unexpected(CoreError::other(cancelled_text));
    auto bytes = co_await opened->next_bytes();
    if (token.is_cancelled()) co_return std::unexpected(CoreError::other(cancelled_text));
    if (!bytes) co_return std::unexpected(engine_error(bytes.error()));
    // An empty chunk result is the end of the stream. That pass writes even an empty batch,
    // because `last` is what finishes the gzip stream.
    const bool last = !*bytes;
    if (!last) {
      // Counts the raw tar bytes received. For example, two 600 KiB chunks give a count of 1200
      // KiB and a batch of 1200 KiB ≥ 1024 KiB, so that batch is written.
      count += (*bytes)->size();
      batch += **bytes;
    }
    if (batch.size() >= kWriteBatch || last) {
      std::string pending = std::exchange(batch, {});
      auto written = co_await write_compressed(*file, std::move(pending), last);
      if (!written) co_return std::unexpected(written.error());
    }
    if (last) break;
  }
  co_return count;
}

asio::awaitable<std::expected<std::string, CoreError>> run_helper_command(Engine engine, std::string id,
                                                                          std::vector<std::string> argv,
                                                                          async::CancellationToken token) {
  auto create = docker::Request::post({"containers", id, "exec"});
  // Both output streams are attached, so errors from the command end up in the returned text.
  create.with_json({{"Cmd", argv}, {"AttachStdout", true}, {"AttachStderr", true}});
  auto created = co_await engine->call_json(std::move(create), token);
  if (!created) co_return std::unexpected(engine_error(created.error()));
  auto exec_member = created->find("Id");
  if (exec_member == created->end() || !exec_member->is_string()) {
    co_return std::unexpected(CoreError::docker("exec create answer without Id"));
  }
  const std::string exec_id = exec_member->get<std::string>();
  auto start = docker::Request::post({"exec", exec_id, "start"});
  start.with_json({{"Detach", false}, {"Tty", false}});
  // Starts the exec without a TTY, so the upgraded connection carries multiplexed frames that
  // LogDecoder splits apart.
  auto attached = co_await engine->upgrade(std::move(start), token);
  if (!attached) co_return std::unexpected(engine_error(attached.error()));
  docker::LogDecoder decoder;
  std::string output;
  for (;;) {
    auto bytes = co_await attached->read_some();
    if (!bytes) co_return std::unexpected(engine_error(bytes.error()));
    if (!*bytes) break;
    decoder.feed(**bytes);
    for (;;) {
      auto chunk = decoder.next();
      if (!chunk) co_return std::unexpected(engine_error(chunk.error()));
      if (!*chunk) break;
      // Standard output and error are concatenated in the order their frames arrive, each frame
      // decoded as lossy UTF-8.
      output += base::text::utf8_lossy((*chunk)->data);
    }
  }
  // Yields any frame still buffered when the connection ended.
  auto rest = decoder.finish();
  if (!rest) co_return std::unexpected(engine_error(rest.error()));
  if (*rest) output += base::text::utf8_lossy((*rest)->data);
  auto inspect = docker::Request::get({"exec", exec_id, "json"});
  auto inspected = co_await engine->call_json(std::move(inspect), token);
  if (!inspected) co_return std::unexpected(engine_error(inspected.error()));
  auto exit_code = inspected->find("ExitCode");
  // A missing or non-integer ExitCode counts as success; only an integer other than zero fails.
  if (exit_code != inspected->end() && exit_code->is_number_integer() && exit_code->get<long long>() != 0) {
    co_return std::unexpected(CoreError::other(std::string(base::text::trim_unicode_space(output))));
  }
  co_return output;
}

// Matches the file-type text of `stat -c %F`. "directory" and "regular file" map to their kinds;
// anything else, such as "symbolic link", is Other.
ipc::BindMountKind classify_kind(std::string_view stat_output) {
  auto trimmed = base::text::trim_unicode_space(stat_output);
  if (trimmed == "directory") return ipc::BindMountKind::Directory;
  if (trimmed == "regular file") return ipc::BindMountKind::File;
  return ipc::BindMountKind::Other;
}

asio::awaitable<std::expected<ipc::BindMountKind, CoreError>> probe_bind_mount_kind(
    Engine engine, std::string path, async::CancellationToken token) {
  HelperMountSource source = HostPathSource{path};
  // The helper mounts the path read-only, so a missing source is refused rather than created.
  auto created = co_await create_backup_helper(engine, std::move(source), false, token);
  if (!created) co_return std::unexpected(created.error());
  std::vector<std::string> argv{"stat", "-c", "%F", "/data"};
  auto output = co_await run_helper_command(engine, created->id(), std::move(argv), token);
  // Removed before the command's result is checked, so a failed command does not leave the helper
  // behind.
  co_await created->remove();
  if (!output) co_return std::unexpected(output.error());
  co_return classify_kind(*output);
}

asio::awaitable<ipc::TargetProbe> probe_bind_mount_target_with_docker(Engine engine, std::string path,
                                                                      std::chrono::steady_clock::duration limit) {
  auto executor = co_await asio::this_coro::executor;
  async::CancellationToken probe_token;
  async::CancellationToken finished;
  auto state = std::make_shared<DeadlineState>();
  // The deadline task runs under its own empty token; `finished` is how it is told to stop.
  async::spawn_task(executor, "backup.probe.deadline", async::CancellationToken{},
                    deadline(limit, probe_token, finished, state));
  auto slot = std::make_shared<std::optional<HelperContainer>>();
  auto listed = co_await target_listing(engine, path, slot, probe_token);
  // Ends the deadline task's wait once the listing is done, whatever its outcome.
  finished.cancel();
  // A helper created before a timeout or failure is still removed here.
  if (*slot) co_await (*slot)->remove();
  // A timeout outranks the listing's own result, which is then usually a cancellation.
  if (state->fired) co_return ipc::TargetProbe{ipc::TargetProbeUnknown{"Timed out"}};
  if (listed) {
    // Whitespace-only output counts as empty.
    if (base::text::trim_unicode_space(*listed).empty()) co_return ipc::TargetProbe{ipc::TargetProbeEmpty{}};
    co_return ipc::TargetProbe{ipc::TargetProbeNonEmpty{}};
  }
  if (is_missing_bind_mount_error(listed.error())) co_return ipc::TargetProbe{ipc::TargetProbeMissing{}};
  co_return ipc::TargetProbe{ipc::TargetProbeUnknown{error::describe(listed.error())}};
}

bool is_missing_bind_mount_error(const CoreError& failure) {
  // Case-insensitive substring match. For example, "Bind source path does not exist: /x"
  // lowercases to contain the first phrase.
  const auto text = lower(error::describe(failure));
  for (const char* phrase : {"bind source path does not exist", "no such file or directory", "invalid mount config"}) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace kestrelyn::backup::helper
