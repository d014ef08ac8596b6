/*
 * Installs one managed tool as a coroutine and answers local questions about it. start_install
 * spawns install_task, which drives run_install and turns any error into one Failed item on the
 * progress channel. run_install creates the install directory and takes a per-directory lock. It
 * then resolves the release and asset, gets the expected digest, downloads, verifies, and extracts
 * into a hidden staged file. Only after probing that file with run_version_probe does it rename it
 * over the executable and write version.json. Blocking file work goes through async::run_blocking,
 * and the lock is released by a guard on every return path.
 */
#include "core/managed_binary/manager.hpp"

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/fs/atomic_file.hpp"
#include "base/text/utf8.hpp"
#include "core/async/blocking.hpp"
#include "core/async/task.hpp"
#include "core/managed_binary/archive.hpp"
#include "core/managed_binary/checksum.hpp"
#include "core/managed_binary/release_lookup.hpp"
#include "core/process/child_process.hpp"
#include "core/time/rfc3339.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::managed_binary {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

namespace {

using Item = progress::BinaryInstallProgress;

// One lock per install directory, so two installs of one tool never write the same files. The
// lock is a token in a channel of one: taking it is receiving the token, which a cancelled
// waiter never does.
class InstallLock {
 public:
  // The channel holds at most one item, so after this first send exactly one token exists for the
  // lock's lifetime.
  explicit InstallLock(asio::any_io_executor executor) : tokens_(std::move(executor), 1) {
    tokens_.try_send(boost::system::error_code{});
  }
  // False when the receive ends with an error instead of a token; callers must then not release.
  asio::awaitable<bool> acquire() {
    auto [ec] = co_await tokens_.async_receive(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  }
  // Puts the token back so the next waiting acquire can receive it.
  void release() { tokens_.try_send(boost::system::error_code{}); }

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> tokens_;
};

// Callers passing the same directory get the same lock while any of them still holds a shared_ptr
// to it; the weak_ptr lets an unused lock be freed.
std::shared_ptr<InstallLock> install_lock_for(const fs::path& directory, asio::any_io_executor executor) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<InstallLock>> locks;
  std::lock_guard guard(mutex);
  // Normalising the key makes "a/b" and "a/./b" share one lock; operator[] creates an empty slot
  // on first use.
  auto& slot = locks[directory.lexically_normal().string()];
  // An expired weak_ptr falls through, so a fresh lock replaces it in the same slot.
  if (auto existing = slot.lock()) return existing;
  auto created = std::make_shared<InstallLock>(std::move(executor));
  slot = created;
  return created;
}

// Owns one acquired token and returns it on destruction, so every co_return after acquisition
// releases the lock exactly once.
class HeldInstallLock {
 public:
  explicit HeldInstallLock(std::shared_ptr<InstallLock> lock) : lock_(std::move(lock)) {}
  HeldInstallLock(const HeldInstallLock&) = delete;
  HeldInstallLock& operator=(const HeldInstallLock&) = delete;
  ~HeldInstallLock() { lock_->release(); }

 private:
  std::shared_ptr<InstallLock> lock_;
};

// A false result from the channel means the reader is gone, which ends the install with an Other
// error.
asio::awaitable<std::expected<void, BinaryError>> send(const ProgressSender& sender,
                                                       progress::BinaryInstallProgress item) {
  auto sent = co_await sender.send(std::move(item));
  if (!sent) co_return std::unexpected(BinaryError::other("install stream closed"));
  co_return std::expected<void, BinaryError>{};
}

// Runs `work` on the blocking pool; a task that throws gives Io "background task failed".
template <class F>
asio::awaitable<std::expected<void, BinaryError>> blocking_step(F work) {
  // Exceptions are caught on the pool thread so they never cross into the awaiting coroutine.
  auto guarded = [work = std::move(work)]() mutable -> std::expected<void, BinaryError> {
    try {
      return work();
    } catch (...) {
      return std::unexpected(BinaryError::io_text("background task failed"));
    }
  };
  auto result = co_await async::run_blocking(std::move(guarded));
  co_return result;
}

// Errors are ignored because these removals only clean up after a result that is already decided.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Sources are tried in order: a named checksum manifest, then the asset's digest field, then the
// release notes. A named manifest that lacks the asset fails instead of falling through.
asio::awaitable<std::expected<std::string, BinaryError>> expected_digest(const BinaryManager& manager,
                                                                         const ReleaseSummary& release,
                                                                         const ReleaseAsset& asset,
                                                                         const std::string& version,
                                                                         std::vector<std::string> hosts,
                                                                         async::CancellationToken token) {
  const auto& descriptor = manager.descriptor();
  if (descriptor.checksums_asset) {
    auto list_name = replace_all(std::string(*descriptor.checksums_asset), "{version}", version);
    const auto& asset_url = asset.browser_download_url;
    const auto slash = asset_url.rfind('/');
    // The manifest is fetched from the asset URL's directory, e.g. ".../download/v1.2.3/tool.tgz"
    // with "sums-{version}.txt" and version "1.2.3" gives ".../download/v1.2.3/sums-1.2.3.txt".
    std::string url = (slash == std::string::npos ? std::string() : asset_url.substr(0, slash)) + "/" + list_name;
    auto text = co_await fetch_text(manager.client(), std::move(url), std::move(hosts), std::move(token));
    if (!text) co_return std::unexpected(std::move(text).error());
    auto digest = checksum::parse_sha256_manifest(*text, asset.name);
    if (!digest) co_return std::unexpected(BinaryError::checksum_unavailable(asset.name, "not in manifest"));
    co_return std::move(*digest);
  }
  if (asset.digest) {
    // A digest field that does not parse is ignored, and the release body is scanned next.
    if (auto digest = checksum::digest_from_asset_field(*asset.digest)) co_return std::move(*digest);
  }
  if (!release.body) co_return std::unexpected(BinaryError::checksum_unavailable(asset.name, "no checksum source available"));
  auto digest = checksum::scan_release_body_for_asset(*release.body, asset.name);
  if (!digest) co_return std::unexpected(BinaryError::checksum_unavailable(asset.name, "not found in release body"));
  co_return std::move(*digest);
}

// The caller's failure is delivered as one Failed item after any stage items run_install already
// sent.
asio::awaitable<void> install_task(BinaryManager manager, std::optional<std::string> version, ProgressSender sender,
                                   async::CancellationToken token) {
  auto result = co_await run_install(std::move(manager), std::move(version), sender, std::move(token));
  if (result) co_return;
  // Nobody reading any more means nobody to tell: the item is dropped.
  Item failed = failed_item(result.error());
  auto sent = co_await sender.send(std::move(failed));
  (void)sent;
}

// Drains both pipes until the child closes them, then waits for its exit status.
asio::awaitable<std::expected<std::string, BinaryError>> collect_probe(std::shared_ptr<process::Child> child) {
  std::vector<std::string> out;
  std::vector<std::string> err;
  for (;;) {
    auto line = co_await child->next_line_of_either(1024 * 1024);
    if (!line) co_return std::unexpected(BinaryError::io(line.error()));
    // An empty optional marks the end of both streams.
    if (!*line) break;
    auto text = base::text::utf8_lossy((*line)->text);
    ((*line)->pipe == process::Pipe::Stdout ? out : err).push_back(std::move(text));
  }
  auto status = co_await child->wait();
  if (!status) co_return std::unexpected(BinaryError::io(status.error()));
  // The path is left empty here; run_version_probe fills in the path it reports.
  if (!status->success()) co_return std::unexpected(BinaryError::not_executable({}));
  // Standard error lines follow all standard output lines, e.g. out ["tool 1.2"], err ["warn"]
  // joins to "tool 1.2\nwarn".
  out.insert(out.end(), std::make_move_iterator(err.begin()), std::make_move_iterator(err.end()));
  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += out[i];
  }
  co_return joined;
}

// The wait error is dropped because the timer only has to end, whether it expires or is cancelled
// by a race.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
}

}  // namespace

progress::Failed failed_item(const BinaryError& error) {
  return progress::Failed{std::string(error_code(error)), describe(error), std::nullopt};
}

fs::path BinaryManager::binary_path() const { return install_dir_ / std::string(descriptor_.binary_name); }
fs::path BinaryManager::version_json_path() const { return install_dir_ / "version.json"; }

// The returned source can be read at once. The spawned task gets its own default token, while the
// caller's token is handed to run_install and checked at its steps.
ProgressSource BinaryManager::start_install(asio::any_io_executor executor, std::optional<std::string> version,
                                            async::CancellationToken token) const {
  auto [sender, source] = streaming::make_item_channel<progress::BinaryInstallProgress>(executor, kInstallChannelCapacity);
  async::spawn_task(executor, "managed_binary.install", async::CancellationToken{},
                    install_task(*this, std::move(version), std::move(sender), std::move(token)));
  return std::move(source);
}

// Only the local filesystem is consulted, and a version is looked up only when something exists at
// the executable path.
asio::awaitable<InstallStatus> BinaryManager::status_local_only() const {
  InstallStatus status;
  status.path = binary_path();
  auto path = status.path;
  // stat follows symbolic links, so a link to a missing target counts as not installed.
  auto exists = [path] {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
  };
  status.installed = co_await async::run_blocking(std::move(exists));
  if (status.installed) status.version = co_await read_version_json();
  co_return status;
}

// Every failure yields nullopt: a missing or non-regular file, an open error, invalid UTF-8, a
// record that does not decode, or any exception.
asio::awaitable<std::optional<std::string>> BinaryManager::read_version_json() const {
  auto path = version_json_path();
  auto read = [path]() -> std::optional<std::string> {
    try {
      std::error_code ec;
      if (!fs::is_regular_file(path, ec)) return std::nullopt;
      std::FILE* file = std::fopen(path.c_str(), "rb");
      if (file == nullptr) return std::nullopt;
      std::string text;
      char buffer[4096];
      // Once the text reaches 1 MiB, the chunk just read is not appended and reading stops.
      std::size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < 1024 * 1024) text.append(buffer, n);
      std::fclose(file);
      if (!base::text::is_valid_utf8(text)) return std::nullopt;
      auto info = ipc::from_text<VersionInfo>(text);
      if (!info) return std::nullopt;
      return std::move(info->version);
    } catch (...) {
      return std::nullopt;
    }
  };
  auto version = co_await async::run_blocking(std::move(read));
  co_return version;
}

// The directory is deleted on the blocking pool, and filesystem errors become Io errors.
asio::awaitable<std::expected<void, BinaryError>> BinaryManager::remove() const {
  auto directory = install_dir_;
  auto work = [directory]() -> std::expected<void, BinaryError> {
    struct stat info {};
    // lstat does not follow a final link, so only a path that is entirely absent counts as already
    // removed.
    if (::lstat(directory.c_str(), &info) != 0) return {};
    std::error_code ec;
    fs::remove_all(directory, ec);
    if (ec) return std::unexpected(BinaryError::io(ec));
    return {};
  };
  auto removed = co_await blocking_step(std::move(work));
  co_return removed;
}

// The executable is raced against a timer; whichever finishes first decides, and the loser is
// cancelled.
asio::awaitable<std::expected<std::string, BinaryError>> run_version_probe(fs::path executable,
                                                                           std::vector<std::string> args,
                                                                           fs::path reported_path,
                                                                           std::chrono::steady_clock::duration timeout) {
  process::Command command;
  command.program = executable;
  command.args = std::move(args);
  auto executor = co_await asio::this_coro::executor;
  auto spawned = process::Child::spawn(executor, command);
  if (!spawned) co_return std::unexpected(BinaryError::io(spawned.error()));
  auto child = std::make_shared<process::Child>(std::move(*spawned));
  auto collecting = collect_probe(child);
  auto limit = sleep_for(timeout);
  auto raced = co_await (std::move(collecting) || std::move(limit));
  // The timer won: the child's process group is killed and the child reaped before reporting, e.g.
  // a 30 s limit gives "... within 30s".
  if (raced.index() == 1) {
    (void)child->kill_group();
    auto reaped = co_await child->wait();
    (void)reaped;
    co_return std::unexpected(BinaryError::io_text(fmt::format(
        "{} did not answer its version probe within {}s", reported_path.string(),
        std::chrono::duration_cast<std::chrono::seconds>(timeout).count())));
  }
  auto collected = std::get<0>(std::move(raced));
  // A non-zero exit is reported under reported_path, so the message names where the tool lives
  // rather than the staged file.
  if (!collected && collected.error().kind == BinaryErrorKind::NotExecutable) {
    co_return std::unexpected(BinaryError::not_executable(reported_path.string()));
  }
  co_return collected;
}

// Every early return after extraction removes the staged file, and the installed executable is
// touched only by the rename near the end.
asio::awaitable<std::expected<void, BinaryError>> run_install(BinaryManager manager, std::optional<std::string> version,
                                                              ProgressSender sender, async::CancellationToken token) {
  const auto& descriptor = manager.descriptor();
  const auto directory = manager.install_dir();
  const auto binary = manager.binary_path();
  // The staged file sits in the same directory as the executable, so the final rename replaces it
  // within one filesystem.
  const auto staged = directory / ("." + std::string(descriptor.binary_name) + ".new");

  auto create = [directory]() -> std::expected<void, BinaryError> {
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) return std::unexpected(BinaryError::io(ec));
    return {};
  };
  // The directory is created before locking because the lock is keyed by its path and staging
  // needs it to exist.
  auto created = co_await blocking_step(std::move(create));
  if (!created) co_return created;
  if (token.is_cancelled()) co_return std::unexpected(BinaryError::cancelled());

  auto executor = co_await asio::this_coro::executor;
  // Two installs of one directory queue here, and the second resumes only when the first returns.
  auto lock = install_lock_for(directory, executor);
  auto acquiring = lock->acquire();
  auto cancelled = token.cancelled();
  // Racing against the token keeps a cancelled install from waiting indefinitely behind another
  // one.
  auto waited = co_await (std::move(cancelled) || std::move(acquiring));
  if (waited.index() == 0) co_return std::unexpected(BinaryError::cancelled());
  // A failed receive holds no token, so it returns before the guard is built and nothing is
  // released.
  if (!std::get<1>(waited)) co_return std::unexpected(BinaryError::cancelled());
  HeldInstallLock held(lock);

  Item item = progress::ResolvingRelease{};
  auto sent = co_await send(sender, std::move(item));
  // A closed progress stream stops the install, so an abandoned run does no further network or
  // file work.
  if (!sent) co_return sent;
  std::optional<std::string> tag;
  // With no version, tag stays empty and the latest release is fetched.
  if (version) tag = release_tag(*version);
  std::string repo(descriptor.repo);
  auto release = co_await fetch_release(manager.client(), repo, tag, token);
  if (!release) co_return std::unexpected(std::move(release).error());
  const auto release_version_text = managed_binary::release_version(release->tag_name);

  // The resolver's name may itself contain "{version}", which is filled with the version taken
  // from the release tag.
  auto asset_name = replace_all(descriptor.asset_resolver.resolve(this_platform(), release_version_text), "{version}",
                                release_version_text);
  const auto* found = release->find_asset(asset_name);
  if (found == nullptr) {
    co_return std::unexpected(
        BinaryError::asset_not_found(std::string(descriptor.repo), release->tag_name, std::move(asset_name)));
  }
  const ReleaseAsset asset = *found;
  // One host list serves both the manifest fetch and the download, and is checked again before
  // downloading.
  const auto hosts = manager.client().download_hosts(descriptor.allowed_hosts);

  item = progress::DownloadingChecksum{};
  sent = co_await send(sender, std::move(item));
  if (!sent) co_return sent;
  // The expected digest is known before any download starts, so a release without a usable digest
  // fails before the asset is fetched.
  auto expected = co_await expected_digest(manager, *release, asset, release_version_text, hosts, token);
  if (!expected) co_return std::unexpected(std::move(expected).error());

  // Only https URLs whose host is exactly in the list are fetched.
  if (!is_origin_allowed(asset.browser_download_url, hosts)) {
    co_return std::unexpected(BinaryError::untrusted_url(asset.browser_download_url));
  }
  // The download keeps the asset's name, so the archive extractor can tell its format from the
  // name.
  const auto download_path = directory / (asset.name + ".download");
  // Progress during the download is offered, never waited for: a slow reader costs items, not speed.
  // The transfer runs on the blocking pool; its offers are handed to the install's own executor.
  DownloadProgress offer = [sender, executor](std::uint64_t bytes, std::optional<std::uint64_t> total) {
    asio::post(executor, [sender, item = progress::Downloading{bytes, total}] { (void)sender.offer(item); });
  };
  // offer runs on the transfer's thread, so each update is posted to the install executor before
  // touching the channel.
  auto downloaded =
      co_await manager.client().download(asset.browser_download_url, hosts, download_path, std::move(offer), token);
  // A partial file is removed before the transport failure is mapped to an install error.
  if (!downloaded) {
    remove_quietly(download_path);
    const auto& failure = downloaded.error();
    switch (failure.kind) {
      case HttpFailure::Kind::Cancelled: co_return std::unexpected(BinaryError::cancelled());
      case HttpFailure::Kind::UntrustedHop: co_return std::unexpected(BinaryError::untrusted_url(failure.url));
      case HttpFailure::Kind::File: co_return std::unexpected(BinaryError::io_text(failure.text));
      default: co_return std::unexpected(BinaryError::network(failure.text));
    }
  }

  item = progress::Verifying{};
  sent = co_await send(sender, std::move(item));
  if (!sent) {
    remove_quietly(download_path);
    co_return sent;
  }
  // The file is compared against the expected digest only after it is fully on disk, and a
  // mismatch removes it.
  if (downloaded->sha256 != *expected) {
    remove_quietly(download_path);
    co_return std::unexpected(BinaryError::checksum_mismatch(asset.name, *expected, downloaded->sha256));
  }

  item = progress::Extracting{};
  sent = co_await send(sender, std::move(item));
  if (!sent) {
    remove_quietly(download_path);
    co_return sent;
  }
  // Extraction runs on the blocking pool; an exception from the archive code becomes an
  // extract_task error carrying its message.
  auto extract = [asset_name = asset.name, download_path, binary_name = std::string(descriptor.binary_name),
                  staged]() -> std::expected<void, BinaryError> {
    try {
      return archive::extract_to_install_path(asset_name, download_path, binary_name, staged);
    } catch (const std::exception& failure) {
      return std::unexpected(BinaryError::extract_task(failure.what()));
    }
  };
  auto extracted = co_await async::run_blocking(std::move(extract));
  if (!extracted) {
    // The verified download stays for a look; the half-written executable does not.
    remove_quietly(staged);
    co_return extracted;
  }
  // After a successful extraction the archive is no longer needed.
  remove_quietly(download_path);

  item = progress::Installing{};
  sent = co_await send(sender, std::move(item));
  if (!sent) {
    remove_quietly(staged);
    co_return sent;
  }
  std::error_code ec;
  // Replacing the mode makes the staged file rwxr-xr-x regardless of the mode the archive gave it.
  fs::permissions(staged, fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) {
    remove_quietly(staged);
    co_return std::unexpected(BinaryError::io(ec));
  }
  // The probe runs the staged file, so a tool that cannot start or exits non-zero never replaces
  // the working one.
  auto probe = co_await run_version_probe(staged, descriptor.version_args, binary, kProbeTimeout);
  if (!probe) {
    remove_quietly(staged);
    co_return std::unexpected(std::move(probe).error());
  }
  // The descriptor turns the probe's joined output into the version string, or into the error
  // returned here.
  auto installed_version = descriptor.parse_version(*probe);
  if (!installed_version) {
    remove_quietly(staged);
    co_return std::unexpected(std::move(installed_version).error());
  }
  // The last moment a cancellation still leaves the old tool as it was.
  if (token.is_cancelled()) {
    remove_quietly(staged);
    co_return std::unexpected(BinaryError::cancelled());
  }
  // rename replaces the existing executable in one step, so readers see either the old or the new
  // file.
  fs::rename(staged, binary, ec);
  if (ec) {
    remove_quietly(staged);
    co_return std::unexpected(BinaryError::io(ec));
  }
  VersionInfo info{*installed_version, time::rfc3339_utc(std::chrono::system_clock::now())};
  // This runs after the rename, so a write failure returns an error while the new executable is
  // already in place.
  auto written = base::fs::replace_file_atomically(manager.version_json_path(), ipc::to_pretty(info), 0644);
  if (!written) co_return std::unexpected(BinaryError::io(written.error()));

  // Completed carries the final path, not the staged one.
  item = progress::Completed{*installed_version, binary};
  sent = co_await send(sender, std::move(item));
  co_return sent;
}

}  // namespace kestrelyn::managed_binary
