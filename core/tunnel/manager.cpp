/*
 * Keeps the daemon's table of open cloudflared tunnels, keyed by host, container, host IP and host
 * port, and mirrors that table into a store file. TunnelManager is a handle to one shared Shared
 * state, and spawned tasks hold a shared_ptr to it, so they can outlive the handle. A creation
 * runs as a spawned task that feeds a progress channel: it checks the targets, installs
 * cloudflared if needed, then starts one process per target, registers it and persists the list.
 * Closing takes entries out under the mutex, stops them outside it, then rewrites the store.
 * recover rebuilds the table at startup, and a sweep closes the tunnels of stopped containers.
 */
#include "core/tunnel/manager.hpp"

#include <mutex>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "core/async/async_lock.hpp"
#include "core/async/task.hpp"
#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"
#include "core/streaming/item_channel.hpp"
#include "core/time/rfc3339.hpp"
#include "core/tunnel/recovered_process.hpp"
#include "core/tunnel/store_file.hpp"
#include "core/tunnel/targets.hpp"

namespace kestrelyn::tunnel {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using error::CoreError;
using Progress = ipc::TunnelCreateProgress;
using ProgressSender = streaming::ChannelSender<Progress>;

// The creation's progress channel; the runner behind it buffers more.
constexpr std::size_t kCreateChannelCapacity = 64;

// State shared by every copy of a TunnelManager and by the tasks it spawns.
struct TunnelManager::Shared {
  fs::path bin_dir;
  fs::path store_path;
  TunnelManagerOptions options;
  // The state lock: short sections that never wait, so a plain mutex.
  mutable std::mutex mutex;
  // The live tunnels. An entry without a process was adopted by recover, not started in this run.
  std::map<TunnelKey, ActiveTunnel> open;
  // Keys a creation has reserved but not yet registered. This stops two creations from starting
  // cloudflared for the same key.
  std::set<TunnelKey> starting;
  // Serializes whole store writes. Each write snapshots the table after taking this lock, so
  // writes land in order and the last one reflects the latest table it saw.
  async::AsyncLock persist_lock;
};

namespace {

using Shared = TunnelManager::Shared;
using Unit = std::expected<void, CoreError>;

CoreError cancelled_create() { return CoreError::other("tunnel create cancelled"); }

// Removes the tunnels with these keys under the state lock; each key once.
std::vector<ActiveTunnel> take_tunnels(Shared& shared, const std::vector<TunnelKey>& keys) {
  // Keys that are no longer open are skipped. The removed tunnels go back to the caller, so their
  // processes are stopped after the mutex is released.
  std::vector<ActiveTunnel> removed;
  std::lock_guard lock(shared.mutex);
  for (const auto& key : keys) {
    auto found = shared.open.find(key);
    if (found == shared.open.end()) continue;
    removed.push_back(std::move(found->second));
    shared.open.erase(found);
  }
  return removed;
}

// The persist lock is held across both the snapshot and the file write. The state mutex is held
// only for the copy, so the table stays usable while the file is written.
asio::awaitable<Unit> persist_shared(std::shared_ptr<Shared> shared) {
  auto locking = shared->persist_lock.lock();
  auto held = co_await std::move(locking);
  std::vector<TunnelStoreEntry> entries;
  {
    std::lock_guard lock(shared->mutex);
    entries.reserve(shared->open.size());
    for (const auto& [key, tunnel] : shared->open) entries.push_back(tunnel.entry);
  }
  auto writing = write_entries_to_path(shared->store_path, std::move(entries));
  auto written = co_await std::move(writing);
  co_return written;
}

// A tunnel started in this run is closed through its process object. A recovered one has only a
// pid and path, so it is terminated by those, and that outcome is not reported: it always yields
// success.
asio::awaitable<Unit> stop_tunnel(ActiveTunnel tunnel) {
  if (tunnel.process) {
    auto closing = RunningTunnelProcess::close(std::move(*tunnel.process));
    tunnel.process.reset();
    auto closed = co_await std::move(closing);
    co_return closed;
  }
  auto terminating = terminate_process(tunnel.entry.pid, fs::path(tunnel.entry.cloudflared_path));
  co_await std::move(terminating);
  co_return Unit{};
}

// An empty key list returns before any write. Otherwise every tunnel is stopped even if one fails.
// The list is persisted in any case, and a persist failure outranks a stop failure. Example: two
// keys, the first stop fails, the persist succeeds: both are gone from the table and the first
// stop's error is returned.
asio::awaitable<Unit> close_keys_shared(std::shared_ptr<Shared> shared, std::vector<TunnelKey> keys) {
  if (keys.empty()) co_return Unit{};
  auto removed = take_tunnels(*shared, keys);
  std::optional<CoreError> first_error;
  for (auto& tunnel : removed) {
    auto stopping = stop_tunnel(std::move(tunnel));
    auto stopped = co_await std::move(stopping);
    if (!stopped && !first_error) first_error = std::move(stopped).error();
  }
  removed.clear();
  auto persisted = co_await persist_shared(shared);
  if (!persisted) co_return persisted;
  if (first_error) co_return std::unexpected(std::move(*first_error));
  co_return Unit{};
}

// Forgets a managed tunnel whose cloudflared ended by itself; a tunnel closed or replaced in the
// meantime (another pid under the key) is left alone.
asio::awaitable<void> completion_monitor(std::shared_ptr<Shared> shared, TunnelKey key, std::uint32_t pid,
                                         RunningTunnelProcess::EndWatch watch) {
  // Resumes only when cloudflared has ended. The check below then runs under the mutex, because
  // the key may meanwhile hold another tunnel.
  co_await watch.wait();
  std::optional<ActiveTunnel> removed;
  {
    std::lock_guard lock(shared->mutex);
    auto found = shared->open.find(key);
    // Only a tunnel with a process and the same pid is removed. A recovered entry or a restarted
    // tunnel under this key stays.
    if (found != shared->open.end() && found->second.process && found->second.entry.pid == pid) {
      removed = std::move(found->second);
      shared->open.erase(found);
    }
  }
  if (!removed) co_return;
  removed.reset();
  auto persisted = co_await persist_shared(shared);
  (void)persisted;  // the next change of the table writes the list again
}

// False means the stream's reader is gone. Every caller then ends the creation with stream_closed.
asio::awaitable<bool> send(const ProgressSender& sender, Progress item) {
  auto sent = co_await sender.send(std::move(item));
  co_return sent;
}

CoreError stream_closed() { return CoreError::other("tunnel create stream closed"); }

// The same container inspect the sweep uses, with Docker's error turned into a CoreError.
asio::awaitable<std::expected<ipc::Json, CoreError>> inspect_container(Engine engine, std::string container_id,
                                                                         async::CancellationToken token) {
  auto request = docker::Request::get({"containers", container_id, "json"});
  auto inspected = co_await engine->call_json(std::move(request), std::move(token));
  if (!inspected) co_return std::unexpected(docker::to_core_error(inspected.error()));
  co_return std::move(*inspected);
}

// Runs the install to its end, dropping its progress; its failure fails the creation.
asio::awaitable<Unit> drain_install(std::unique_ptr<streaming::StreamSource<ipc::TunnelInstallProgress>> source) {
  // A source that is exhausted (no item) means the install finished. The first error item ends the
  // drain with that error, and progress items are discarded.
  for (;;) {
    auto item = co_await source->next();
    if (!item) co_return Unit{};
    if (!*item) co_return std::unexpected(std::move(*item).error());
  }
}

// The install gets a child token. When this coroutine's frame goes away, CancelOnDrop cancels that
// token, so an abandoned install does not keep running.
asio::awaitable<Unit> install_or_cancel(std::shared_ptr<Shared> shared, async::CancellationToken token) {
  auto executor = co_await asio::this_coro::executor;
  auto install_token = token.child();
  // Dropping the install's source when the creation is cancelled cancels the install too.
  async::CancelOnDrop stop_install(install_token);
  // A new release client for each install; nothing is shared between creations.
  CloudflaredBinaryConfig config{shared->bin_dir, managed_binary::ReleaseHttpClient()};
  auto source = install_source(executor, std::move(config), install_token);
  auto draining = drain_install(std::move(source));
  auto cancelled = token.cancelled();
  // The || operator completes with whichever side finishes first and cancels the other. Index 0
  // means the creation's token fired before the install ended.
  auto raced = co_await (std::move(cancelled) || std::move(draining));
  if (raced.index() == 0) co_return std::unexpected(cancelled_create());
  co_return std::get<1>(std::move(raced));
}

// Starts cloudflared for one target and registers the tunnel. A failure once cloudflared runs
// closes it again, so no tunnel is left that the client was never told about.
asio::awaitable<std::expected<ipc::TunnelInfo, CoreError>> start_tunnel(std::shared_ptr<Shared> shared,
                                                                        TunnelCreateRequest* request,
                                                                        ipc::TunnelTarget target, TunnelKey key,
                                                                        const ProgressSender* sender,
                                                                        async::CancellationToken token) {
  // The starting frame is sent before cloudflared runs. If the reader is gone, nothing is started.
  Progress starting{ipc::TunnelCreateStarting{request->host_id, target.host_ip, target.host_port,
                                              target.container_port}};
  const bool sent = co_await send(*sender, std::move(starting));
  if (!sent) co_return std::unexpected(stream_closed());
  auto address = bind_address_for_host_ip(target.host_ip);
  if (!address) co_return std::unexpected(std::move(address).error());
  const auto executable = cloudflared_path(shared->bin_dir);
  auto origin = "http://" + *address + ":" + std::to_string(target.host_port);
  // Waits until cloudflared reports its public URL, at most options.startup_limit, and respects
  // the creation's token.
  auto running = co_await run_cloudflared_until_url(executable, std::move(origin), shared->options.startup_limit,
                                                    token);
  if (!running) co_return std::unexpected(std::move(running).error());
  // The pid is needed for the store entry and for the completion monitor's identity check.
  if (!running->pid()) co_return std::unexpected(CoreError::other("cloudflared process has no pid"));

  ActiveTunnel tunnel;
  tunnel.entry.host_id = request->host_id;
  tunnel.entry.container_id = target.container_id;
  tunnel.entry.container_name = target.container_name;
  tunnel.entry.host_ip = target.host_ip;
  tunnel.entry.host_port = target.host_port;
  tunnel.entry.container_port = target.container_port;
  tunnel.entry.url = running->url();
  tunnel.entry.pid = *running->pid();
  tunnel.entry.cloudflared_path = executable.string();
  tunnel.entry.created_at = time::rfc3339_utc(std::chrono::system_clock::now());
  tunnel.engine = request->engine;
  tunnel.activity = backend_host::session_activity();
  // The end watch and the pid are taken before the process object moves into the tunnel.
  auto watch = running->end_watch();
  const auto pid = *running->pid();
  tunnel.process = std::move(*running);
  // The info is built while the tunnel is still here, so it reports managed as true.
  auto info = tunnel_info(key, tunnel);
  {
    std::lock_guard lock(shared->mutex);
    shared->open.insert_or_assign(key, std::move(tunnel));
  }
  auto executor = co_await asio::this_coro::executor;
  // The monitor runs under a fresh token that is not tied to the creation. Cancelling or closing
  // the create stream therefore never stops it.
  async::spawn_task(executor, "tunnel.completion_monitor", async::CancellationToken{},
                    completion_monitor(shared, key, pid, std::move(watch)));

  // If the list cannot be written, the tunnel just started is closed again. The client only ever
  // hears of tunnels that were also persisted.
  auto persisted = co_await persist_shared(shared);
  if (!persisted) {
    auto closing = close_keys_shared(shared, {key});
    auto closed = co_await std::move(closing);
    (void)closed;  // the list's failure is what the client hears
    co_return std::unexpected(std::move(persisted).error());
  }
  co_return info;
}

void release_starting(Shared& shared, const TunnelKey& key) {
  std::lock_guard lock(shared.mutex);
  shared.starting.erase(key);
}

// The steps run in order: announce the target count, validate, inspect the container, pick
// targets, install if needed, then start the targets one by one. An empty target list still first
// sends resolving with 0, then fails as an invalid parameter.
asio::awaitable<Unit> run_create(std::shared_ptr<Shared> shared, TunnelCreateRequest request,
                                 ProgressSender sender, async::CancellationToken token) {
  Progress resolving{ipc::TunnelCreateResolvingTargets{static_cast<std::uint32_t>(request.params.targets.size())}};
  const bool resolving_sent = co_await send(sender, std::move(resolving));
    if (!resolving_sent) co_return std::unexpected(stream_closed());
  if (token.is_cancelled()) co_return std::unexpected(cancelled_create());

  if (request.params.targets.empty()) {
    co_return std::unexpected(CoreError::invalid_param("at least one tunnel target is required"));
  }
  // A returned reason means the host is not eligible. No reason means tunnels are allowed.
  if (auto reason = host_is_daemon_local(request.endpoint)) {
    co_return std::unexpected(CoreError::invalid_param("Docker host is not eligible for tunnels: " +
                                                       std::string(ipc::diagnostic_name(*reason))));
  }
  auto inspected = co_await inspect_container(request.engine, request.params.container_id, token);
  if (!inspected) co_return std::unexpected(std::move(inspected).error());
  auto picked = pick_targets(request.host_id, *inspected, request.params.targets);
  if (!picked) co_return std::unexpected(std::move(picked).error());

  const auto executable = cloudflared_path(shared->bin_dir);
  std::error_code ec;
  // If the existence check itself fails, that counts as missing, so an install or not_found
  // follows.
  if (!fs::exists(executable, ec)) {
    if (!request.params.install_if_missing) co_return std::unexpected(CoreError::not_found("cloudflared binary"));
    Progress installing{ipc::TunnelCreateInstallingCloudflared{}};
    const bool installing_sent = co_await send(sender, std::move(installing));
    if (!installing_sent) co_return std::unexpected(stream_closed());
    auto installed = co_await install_or_cancel(shared, token);
    if (!installed) co_return installed;
  }

  // Counts both targets that were already active and those started now. This count is the number
  // the completed frame reports.
  std::uint32_t active = 0;
  for (const auto& target : *picked) {
    if (token.is_cancelled()) co_return std::unexpected(cancelled_create());
    TunnelKey key{request.host_id, target.container_id, target.host_ip, target.host_port};
    std::optional<ipc::TunnelInfo> existing;
    {
      std::lock_guard lock(shared->mutex);
      // The lookup and the reservation share one lock section, so a key is either found open,
      // found starting, or reserved, with no gap between.
      if (auto found = shared->open.find(key); found != shared->open.end()) {
        existing = tunnel_info(key, found->second);
      } else if (shared->starting.contains(key)) {
        // Tunnels this creation already started stay open; the client has had their active frames.
        co_return std::unexpected(CoreError::other("tunnel is already starting: " + display(key)));
      } else {
        shared->starting.insert(key);
      }
    }
    if (existing) {
      Progress already{ipc::TunnelCreateAlreadyActive{std::move(*existing)}};
      const bool already_sent = co_await send(sender, std::move(already));
    if (!already_sent) co_return std::unexpected(stream_closed());
      ++active;
      continue;
    }
    auto started = co_await start_tunnel(shared, &request, target, key, &sender, token);
    // The reservation is released whether the start succeeded or failed. A successful start has
    // already put the key into the open table.
    release_starting(*shared, key);
    if (!started) co_return std::unexpected(std::move(started).error());
    Progress up{ipc::TunnelCreateActive{*started}};
    const bool up_sent = co_await send(sender, std::move(up));
    // The tunnel is registered and persisted by now, so it is closed again and the list is
    // rewritten without it.
    if (!up_sent) {
      // Nobody heard of this tunnel: it does not stay.
      auto closing = close_keys_shared(shared, {key});
      auto closed = co_await std::move(closing);
      (void)closed;
      co_return std::unexpected(stream_closed());
    }
    ++active;
  }
  Progress completed{ipc::TunnelCreateCompleted{active}};
  const bool completed_sent = co_await send(sender, std::move(completed));
    if (!completed_sent) co_return std::unexpected(stream_closed());
  co_return Unit{};
}

// A failure reaches the reader as an error frame. A successful run has already sent the completed
// frame itself.
asio::awaitable<void> create_task(std::shared_ptr<Shared> shared, TunnelCreateRequest request, ProgressSender sender,
                                  async::CancellationToken token) {
  auto run = co_await run_create(std::move(shared), std::move(request), sender, std::move(token));
  if (run) co_return;
  auto sent = co_await sender.send_error(std::move(run).error());
  (void)sent;  // nobody reading any more means nobody to tell
}

// A tunnel is stored under the engine's full container id, while users create and close
// tunnels by the name they know the container by: either names it.
bool names_container(const TunnelKey& key, const ActiveTunnel& tunnel, const std::string& container) {
  // Matching either name lets a close by the container's name reach a tunnel stored under the full
  // id.
  return key.container_id == container || tunnel.entry.container_name == container;
}

// A snapshot of one tunnel, taken so the sweep can await Docker without holding the mutex. The
// engine is empty for recovered tunnels.
struct SweepItem {
  TunnelKey key;
  Engine engine;
};

}  // namespace

// The id is the key's display form. managed is true only for a tunnel whose process this run
// holds.
ipc::TunnelInfo tunnel_info(const TunnelKey& key, const ActiveTunnel& tunnel) {
  const auto& entry = tunnel.entry;
  ipc::TunnelInfo info;
  info.id = display(key);
  info.host_id = entry.host_id;
  info.container_id = entry.container_id;
  info.container_name = entry.container_name;
  info.host_ip = entry.host_ip;
  info.host_port = entry.host_port;
  info.container_port = entry.container_port;
  info.url = entry.url;
  info.pid = entry.pid;
  info.created_at = entry.created_at;
  info.managed = tunnel.process.has_value();
  return info;
}

// Anything it cannot read counts as stopped. Examples:
// {"State":{"Running":true,"Status":"running"}} gives false, {"State":{"Status":"exited"}} gives
// true, and {"State":{}} gives false, because a missing flag is no evidence.
bool container_stopped(const ipc::Json& inspect) {
  if (!inspect.is_object()) return true;
  auto state = inspect.find("State");
  if (state == inspect.end() || !state->is_object()) return true;
  auto flag = [&](const char* key, bool wanted) {
    auto found = state->find(key);
    return found != state->end() && found->is_boolean() && found->get<bool>() == wanted;
  };
  if (flag("Dead", true) || flag("Running", false)) return true;
  auto status = state->find("Status");
  if (status != state->end() && status->is_string()) {
    const auto& text = status->get_ref<const std::string&>();
    if (text == "removing" || text == "exited" || text == "dead") return true;
  }
  return false;
}

TunnelManager::TunnelManager(fs::path bin_dir, fs::path store_path, TunnelManagerOptions options)
    : shared_(std::make_shared<Shared>()) {
  shared_->bin_dir = std::move(bin_dir);
  shared_->store_path = std::move(store_path);
  shared_->options = options;
}

const fs::path& TunnelManager::bin_dir() const { return shared_->bin_dir; }
const fs::path& TunnelManager::store_path() const { return shared_->store_path; }
fs::path TunnelManager::cloudflared() const { return cloudflared_path(shared_->bin_dir); }

// Each call builds its own release client alongside the install directory.
CloudflaredBinaryConfig TunnelManager::binary_config() const {
  return {shared_->bin_dir, managed_binary::ReleaseHttpClient()};
}

asio::awaitable<ipc::CloudflaredStatus> TunnelManager::status() const {
  auto config = binary_config();
  auto status = co_await cloudflared_status(std::move(config));
  co_return status;
}

InstallStream TunnelManager::install_stream(asio::any_io_executor executor, async::CancellationToken token) const {
  return install_cloudflared(std::move(executor), binary_config(), std::move(token));
}

// The creation task is spawned before the stream is returned, under a child of the stream's token,
// and writes into a channel of capacity 64. run_stream reads the other end with the original
// token.
streaming::ConsumerStream<Progress> TunnelManager::create_stream(asio::any_io_executor executor,
                                                                 TunnelCreateRequest request,
                                                                 async::CancellationToken token,
                                                                 streaming::StreamConfig stream) const {
  auto [sender, source] = streaming::make_item_channel<Progress>(executor, kCreateChannelCapacity);
  async::spawn_task(executor, "tunnel.create", token.child(),
                    create_task(shared_, std::move(request), std::move(sender), token));
  return streaming::run_stream<Progress>(executor, std::move(source), stream, std::move(token));
}

// A nullopt host lists every host's tunnels. The rows are copies taken under the mutex.
std::vector<ipc::TunnelInfo> TunnelManager::list(const std::optional<std::string>& host_id) const {
  std::vector<ipc::TunnelInfo> rows;
  std::lock_guard lock(shared_->mutex);
  for (const auto& [key, tunnel] : shared_->open) {
    if (host_id && key.host_id != *host_id) continue;
    rows.push_back(tunnel_info(key, tunnel));
  }
  return rows;
}

// Only the first matching tunnel is closed. host_ip narrows the match only when given. No match
// counts as success, so closing twice is not an error. Example: container "web", port 8080, no IP:
// the first tunnel for web:8080 on that host.
asio::awaitable<Unit> TunnelManager::close(std::string host_id, ipc::TunnelCloseParams params) const {
  std::optional<TunnelKey> match;
  {
    std::lock_guard lock(shared_->mutex);
    for (const auto& [key, tunnel] : shared_->open) {
      if (key.host_id != host_id || !names_container(key, tunnel, params.container_id) ||
          key.host_port != params.host_port) {
        continue;
      }
      if (params.host_ip && key.host_ip != *params.host_ip) continue;
      match = key;
      break;
    }
  }
  if (!match) co_return Unit{};
  std::vector<TunnelKey> keys{*match};
  auto closed = co_await close_keys_shared(shared_, std::move(keys));
  co_return closed;
}

// Closes every tunnel of the container on this host, whatever its port or IP. None found means
// close_keys_shared returns at once.
asio::awaitable<Unit> TunnelManager::close_container(std::string host_id, std::string container_id) const {
  std::vector<TunnelKey> keys;
  {
    std::lock_guard lock(shared_->mutex);
    for (const auto& [key, tunnel] : shared_->open) {
      if (key.host_id == host_id && names_container(key, tunnel, container_id)) keys.push_back(key);
    }
  }
  auto closed = co_await close_keys_shared(shared_, std::move(keys));
  co_return closed;
}

asio::awaitable<Unit> TunnelManager::close_keys(std::vector<TunnelKey> keys) const {
  auto closed = co_await close_keys_shared(shared_, std::move(keys));
  co_return closed;
}

asio::awaitable<Unit> TunnelManager::persist() const {
  auto persisted = co_await persist_shared(shared_);
  co_return persisted;
}

// A store that is unreadable as data (Other or illegal_byte_sequence) is moved aside and recovery
// goes on with no entries. Any other read error fails the recovery. Adopted tunnels have no
// process or engine, so they count as unmanaged and the sweep needs a lookup for them.
asio::awaitable<std::expected<RecoveryReport, CoreError>> TunnelManager::recover() const {
  RecoveryReport report;
  auto reading = read_entries_from_path(shared_->store_path);
  auto rows = co_await std::move(reading);
  std::vector<TunnelStoreEntry> entries;
  if (rows) {
    entries = std::move(*rows);
  } else if (rows.error().kind == error::CoreErrorKind::Other ||
             rows.error().io_code == std::errc::illegal_byte_sequence) {
    // A list we cannot read must not keep the daemon from starting: it is kept aside for a
    // look, and its tunnels, if any still run, are no longer ours.
    auto aside = set_corrupt_file_aside(shared_->store_path);
    if (!aside) co_return std::unexpected(std::move(aside).error());
    report.set_aside = std::move(*aside);
    report.set_aside_reason = error::describe(rows.error());
  } else {
    co_return std::unexpected(std::move(rows).error());
  }

  std::map<TunnelKey, ActiveTunnel> adopted;
  for (auto& entry : entries) {
    fs::path expected(entry.cloudflared_path);
    // An entry is adopted only when process_matches_path accepts its pid together with its
    // recorded cloudflared path. Otherwise it is counted as dropped.
    const bool running = co_await process_matches_path(entry.pid, std::move(expected));
    if (!running) {
      ++report.dropped;
      continue;
    }
    auto key = key_from_entry(entry);
    ActiveTunnel tunnel;
    tunnel.entry = std::move(entry);
    adopted.insert_or_assign(std::move(key), std::move(tunnel));
  }
  report.adopted = adopted.size();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->open = std::move(adopted);
    // Reservations from before the recovery are cleared. The persist that follows rewrites the
    // store with only the adopted entries.
    shared_->starting.clear();
  }
  auto persisted = co_await persist_shared(shared_);
  if (!persisted) co_return std::unexpected(std::move(persisted).error());
  co_return report;
}

// Works on a snapshot of the table. Each host that needs a lookup is resolved once, and a failed
// lookup is cached as empty, so it is reported once and its tunnels are skipped. A 404 on inspect
// counts as a stopped container.
asio::awaitable<std::expected<SweepReport, CoreError>> TunnelManager::sweep_stopped_containers(
    std::shared_ptr<TunnelEngineLookup> lookup, async::CancellationToken token) const {
  std::vector<SweepItem> items;
  {
    std::lock_guard lock(shared_->mutex);
    for (const auto& [key, tunnel] : shared_->open) items.push_back({key, tunnel.engine});
  }
  SweepReport report;
  // Each recovered host is looked up once per sweep; a host that cannot be found is skipped.
  std::map<std::string, std::optional<Engine>> engines;
  std::vector<TunnelKey> stopped;
  for (auto& item : items) {
    // Once cancelled, the sweep returns the failures gathered so far and closes nothing, not even
    // containers it already found stopped.
    if (token.is_cancelled()) co_return report;
    Engine engine = item.engine;
    if (!engine) {
      if (!lookup) continue;
      auto cached = engines.find(item.key.host_id);
      if (cached == engines.end()) {
        auto found = co_await lookup->engine_for_host(item.key.host_id, token);
        std::optional<Engine> slot;
        if (found) {
          slot = std::move(*found);
        } else {
          report.failures.push_back("host " + item.key.host_id + ": " + error::describe(found.error()));
        }
        cached = engines.emplace(item.key.host_id, std::move(slot)).first;
      }
      if (!cached->second) continue;
      engine = *cached->second;
    }
    auto request = docker::Request::get({"containers", item.key.container_id, "json"});
    auto inspected = co_await engine->call_json(std::move(request), token);
    if (!inspected) {
      const auto& failure = inspected.error();
      if (failure.kind == docker::DockerErrorKind::Status && failure.number == 404) {
        stopped.push_back(item.key);
      } else {
        report.failures.push_back("container " + item.key.container_id + ": " + docker::describe(failure));
      }
      continue;
    }
    if (container_stopped(*inspected)) stopped.push_back(item.key);
  }
  auto closing = close_keys_shared(shared_, stopped);
  auto closed = co_await std::move(closing);
  if (!closed) co_return std::unexpected(std::move(closed).error());
  report.closed = std::move(stopped);
  co_return report;
}

// Only tunnels whose process this run holds are closed. Recovered ones stay running, and so do
// their store entries.
asio::awaitable<Unit> TunnelManager::close_all_managed() const {
  std::vector<TunnelKey> keys;
  {
    std::lock_guard lock(shared_->mutex);
    for (const auto& [key, tunnel] : shared_->open) {
      if (tunnel.process) keys.push_back(key);
    }
  }
  auto closed = co_await close_keys_shared(shared_, std::move(keys));
  co_return closed;
}

}  // namespace kestrelyn::tunnel
