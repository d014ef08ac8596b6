/*
 * Runs one trivy image scan at a time and turns it into a stream of frames.
 * scan_image_stream_with_reservation moves the reservation into a ScanSlot, starts scan_task on
 * its own and returns the channel's reading end. scan_task points the registry at the scan's
 * token, runs run_scan and frees the slot. run_scan checks the executable, creates the cache
 * directory and spawns trivy, then races its run against cancellation and the time limit.
 * Meanwhile forward_logs turns stderr lines into progress frames and collect_report gathers stdout
 * for the final JSON result; every outcome except cancellation ends with one error or result
 * frame.
 */
#include "core/trivy/scan.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/text/unicode_space.hpp"
#include "base/text/utf8.hpp"
#include "core/async/blocking.hpp"
#include "core/async/deadline.hpp"
#include "core/async/task.hpp"
#include "core/process/child_process.hpp"
#include "core/trivy/binary.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::trivy::scan {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kFrameChannelCapacity = 64;
constexpr std::size_t kMaxLogLine = 1024 * 1024;
constexpr std::size_t kMaxReport = 512 * 1024 * 1024;
// How long kill_and_reap waits for trivy to exit after the kill before it stops waiting.
constexpr std::chrono::seconds kReapAfterKill{2};

asio::awaitable<void> send_error(const FrameSender& sender, std::string code, std::string message) {
  ipc::TrivyScanFrame frame{ipc::TrivyScanError{std::move(code), std::move(message), std::nullopt}};
  // A reader that is gone takes nothing: the frame is dropped.
  auto sent = co_await sender.send(std::move(frame));
  (void)sent;
}

// Every line of trivy's standard error as a progress frame. The pipe is drained to its end even
// when nobody reads the frames any more, so trivy never blocks on a full pipe.
asio::awaitable<void> forward_logs(std::shared_ptr<process::Child> child, FrameSender sender) {
  // Set to false by the first failed send; from then on lines are only read, never framed.
  bool reader_present = true;
  for (;;) {
    auto line = co_await child->next_line(process::Pipe::Stderr, kMaxLogLine);
    // A failed read and the end of stderr both stop forwarding.
    if (!line || !*line) co_return;
    if (!reader_present) continue;
    auto text = base::text::utf8_lossy(**line);
    const auto stage = parse_stage(text);
    ipc::TrivyScanFrame frame{ipc::TrivyScanProgress{stage, std::move(text)}};
    reader_present = co_await sender.send(std::move(frame));
  }
}

// trivy's standard output whole; a read error ends it early with what was read.
asio::awaitable<std::string> collect_report(std::shared_ptr<process::Child> child) {
  auto report = co_await child->read_to_end(process::Pipe::Stdout, kMaxReport);
  // A failed read yields an empty report, which then goes to the JSON decoder like any other
  // output.
  if (!report) co_return std::string{};
  co_return std::move(*report);
}

struct Finished {
  std::expected<process::ExitStatus, std::error_code> status;
  std::string report;
};

asio::awaitable<Finished> run_to_exit(std::shared_ptr<process::Child> child, FrameSender sender) {
  // Both readers end when trivy closes its outputs, so every progress frame is queued before the
  // last frame.
  auto forwarding = forward_logs(child, sender);
  auto collecting = collect_report(child);
  // Both readers run side by side and both must end. The exit status is awaited only after that,
  // once both pipes have reached their end.
  auto report = co_await (std::move(forwarding) && std::move(collecting));
  auto status = co_await child->wait();
  co_return Finished{std::move(status), std::move(report)};
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  // as_tuple keeps a cancelled wait from throwing, so when the race cancels the timer, sleep_for
  // simply returns.
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
}

// Whole minutes print in minutes and anything else in milliseconds: 30 minutes gives "30min", 90
// seconds gives "90000ms".
std::string describe_limit(std::chrono::steady_clock::duration limit) {
  if (limit % std::chrono::minutes(1) == std::chrono::steady_clock::duration::zero()) {
    return fmt::format("{}", std::chrono::duration_cast<std::chrono::minutes>(limit));
  }
  return fmt::format("{}", std::chrono::duration_cast<std::chrono::milliseconds>(limit));
}

asio::awaitable<void> kill_and_reap(std::shared_ptr<process::Child> child) {
  (void)child->kill_group();
  auto waiting = child->wait();
  auto reaped = co_await async::with_deadline(std::move(waiting), kReapAfterKill);
  (void)reaped;
}

asio::awaitable<std::expected<void, std::string>> create_cache_dir(fs::path directory) {
  // An existing directory is not an error. Any exception from the blocking work becomes a fixed
  // message.
  auto work = [directory]() -> std::expected<void, std::string> {
    try {
      std::error_code ec;
      fs::create_directories(directory, ec);
      if (ec) return std::unexpected(ec.message());
      return {};
    } catch (...) {
      return std::unexpected(std::string("background task failed"));
    }
  };
  auto created = co_await async::run_blocking(std::move(work));
  co_return created;
}

asio::awaitable<void> scan_task(ScanRequest request, std::shared_ptr<ScanRegistry> registry, ScanSlot slot,
                                FrameSender sender, async::CancellationToken token) {
  // From here the daemon's shutdown reaches this scan.
  registry->replace_active_token(token);
  co_await run_scan(std::move(request), sender, std::move(token));
  // Freed before the sender goes, so a client that saw the end may start the next scan at once.
  slot.release();
}

}  // namespace

// A reservation that still holds its registry was never turned into a slot, so its slot is freed
// here.
ScanReservation::~ScanReservation() {
  if (registry_) registry_->release();
}

void ScanSlot::release() {
  if (auto registry = std::exchange(registry_, nullptr)) registry->release();
}

std::optional<ScanReservation> ScanRegistry::try_acquire_with_token(async::CancellationToken token) {
  // The check and the claim happen under one lock, so of two requests at the same time only one
  // gets the slot.
  std::lock_guard lock(mutex_);
  if (active_) return std::nullopt;
  active_ = token;
  return ScanReservation(shared_from_this(), std::move(token));
}

void ScanRegistry::replace_active_token(async::CancellationToken token) {
  std::lock_guard lock(mutex_);
  active_ = std::move(token);
}

void ScanRegistry::release() {
  std::lock_guard lock(mutex_);
  active_.reset();
}

// The token is taken out under the lock but cancelled after the lock is dropped, so code run by
// the cancellation can call back into the registry without blocking on this mutex. The slot is
// already empty when the scan's own release follows.
void ScanRegistry::cancel_all() {
  std::optional<async::CancellationToken> running;
  {
    std::lock_guard lock(mutex_);
    running.swap(active_);
  }
  if (running) running->cancel();
}

bool ScanRegistry::busy() const {
  std::lock_guard lock(mutex_);
  return active_.has_value();
}

fs::path scan_executable(const fs::path& base_dir) {
  // The override replaces only the executable that runs; the install directory and its cache still
  // come from base_dir.
  if (const char* override_path = std::getenv("KESTRELYN_TRIVY_BIN_FOR_TESTS")) return fs::path(override_path);
  return trivy_binary_path(base_dir);
}

std::vector<std::string> build_scan_args(std::string cache_dir, std::string image,
                                         const std::optional<std::string>& db_repository) {
  // For image "alpine" with no repository the list is these nine leading arguments, ending with
  // the cache directory, then "alpine"; the image always comes last.
  std::vector<std::string> args = {"image",      "--format",    "json",   "--scanners",        "vuln",
                                   "--image-src", "docker",     "--cache-dir", std::move(cache_dir)};
  if (db_repository && !base::text::is_blank(*db_repository)) {
    args.push_back("--db-repository");
    args.push_back(*db_repository);
  }
  args.push_back(std::move(image));
  return args;
}

ipc::TrivyScanStage parse_stage(std::string_view line) {
  using S = ipc::TrivyScanStage;
  // The first marker found anywhere in the line wins, so order matters. "Detected OS: x" gives
  // Analyzing, not the Reporting of the later "Detected " marker.
  static constexpr std::pair<std::string_view, S> kMarkers[] = {
      {"Initialize Trivy DB", S::InitializingDb},
      {"Initializing", S::InitializingDb},
      {"Need to update DB", S::DownloadingDb},
      {"Downloading DB", S::DownloadingDb},
      {"Detecting OS family", S::DetectingTarget},
      {"Detecting OS:", S::DetectingTarget},
      {"Detected OS:", S::Analyzing},
      {"Vulnerability scanning is enabled", S::Analyzing},
      {"Detected ", S::Reporting},
  };
  for (const auto& [marker, stage] : kMarkers) {
    if (line.find(marker) != std::string_view::npos) return stage;
  }
  return S::Other;
}

asio::awaitable<void> run_scan(ScanRequest request, FrameSender sender, async::CancellationToken token) {
  const auto cache_dir = trivy_install_dir(request.base_dir) / "cache";
  const auto executable = scan_executable(request.base_dir);
  struct stat info {};
  // Checked up front so that a missing executable gives trivy_not_installed rather than a spawn
  // failure.
  if (::stat(executable.c_str(), &info) != 0) {
    co_await send_error(sender, "trivy_not_installed", fmt::format("trivy binary not found at {}", executable.string()));
    co_return;
  }
  auto created = co_await create_cache_dir(cache_dir);
  if (!created) {
    co_await send_error(sender, "trivy_cache_dir_failed", fmt::format("failed to create cache dir: {}", created.error()));
    co_return;
  }
  process::Command command;
  command.program = executable;
  command.args = build_scan_args(base::text::utf8_lossy(cache_dir.native()), request.image, request.db_repository);
  auto executor = co_await asio::this_coro::executor;
  auto spawned = process::Child::spawn(executor, command);
  if (!spawned) {
    co_await send_error(sender, "trivy_spawn_failed", fmt::format("failed to spawn trivy: {}", spawned.error().message()));
    co_return;
  }
  auto child = std::make_shared<process::Child>(std::move(*spawned));

  auto running = run_to_exit(child, sender);
  auto limit = sleep_for(request.timeout);
  auto cancelled = token.cancelled();
  // Index 0 is cancellation, 1 the finished run and 2 the time limit. Whichever ends first cancels
  // the other two.
  auto raced = co_await (std::move(cancelled) || std::move(running) || std::move(limit));
  // A run that finished just as the token was cancelled is treated as cancelled too, and no frame
  // is sent.
  if (raced.index() == 0 || token.is_cancelled()) {
    // Nobody waits for this scan any more: no frame.
    co_await kill_and_reap(child);
    co_return;
  }
  if (raced.index() == 2) {
    // The race cancelled run_to_exit, so trivy is killed and reaped before the timeout frame goes
    // out.
    co_await kill_and_reap(child);
    co_await send_error(sender, "trivy_timed_out", fmt::format("trivy did not finish within {}", describe_limit(request.timeout)));
    co_return;
  }
  auto finished = std::get<1>(std::move(raced));
  if (!finished.status) {
    co_await send_error(sender, "trivy_wait_failed", fmt::format("failed to wait for trivy: {}", finished.status.error().message()));
    co_return;
  }
  // A non-zero exit is an error even when stdout holds a report.
  if (!finished.status->success()) {
    co_await send_error(sender, "trivy_exit_non_zero", fmt::format("trivy exited with status {}", process::describe(*finished.status)));
    co_return;
  }
  auto report = ipc::from_text<ipc::Json>(finished.report);
  if (!report) {
    co_await send_error(sender, "trivy_output_decode_failed",
                        fmt::format("could not decode trivy stdout as JSON: {}", report.error()));
    co_return;
  }
  ipc::TrivyScanFrame result{ipc::TrivyScanResult{std::move(*report)}};
  auto sent = co_await sender.send(std::move(result));
  (void)sent;
}

ScanStream scan_image_stream_with_reservation(asio::any_io_executor executor, ScanReservation reservation,
                                              ScanRequest request, async::CancellationToken token,
                                              streaming::StreamConfig config) {
  auto [sender, source] = streaming::make_item_channel<ipc::TrivyScanFrame>(executor, kFrameChannelCapacity);
  // The scan runs on a child of the request's token, so cancelling the request reaches it;
  // scan_task later points the registry at this child.
  auto scan_token = token.child();
  ScanSlot slot(std::move(reservation));
  auto registry = slot.registry();
  // The task gets an empty token of its own, so it stops only through scan_token, which run_scan
  // races against.
  async::spawn_task(executor, "trivy.scan", async::CancellationToken{},
                    scan_task(std::move(request), std::move(registry), std::move(slot), std::move(sender),
                              std::move(scan_token)));
  return streaming::run_stream<ipc::TrivyScanFrame>(executor, std::move(source), config, std::move(token));
}

}  // namespace kestrelyn::trivy::scan
