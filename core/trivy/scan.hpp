#pragma once
// Image scans with the daemon's trivy: one at a time in the whole daemon, its log lines as
// progress records with a coarse stage, its JSON report as the result. A scan ends, and trivy is
// killed, when its client goes away, when the daemon shuts down, or when it runs too long.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/streaming/item_channel.hpp"
#include "core/streaming/runner.hpp"
#include "ipc-types/trivy/trivy_scan_frame.hpp"

namespace kestrelyn::trivy::scan {

class ScanRegistry;

// The slot as taken for a request, before its scan starts. Dropped unused, it frees the slot.
class ScanReservation {
 public:
  ScanReservation(std::shared_ptr<ScanRegistry> registry, async::CancellationToken token)
      : registry_(std::move(registry)), token_(std::move(token)) {}
  ScanReservation(ScanReservation&& other) noexcept
      : registry_(std::exchange(other.registry_, nullptr)), token_(other.token_) {}
  ScanReservation& operator=(ScanReservation&&) = delete;
  ScanReservation(const ScanReservation&) = delete;
  ~ScanReservation();

 private:
  friend class ScanSlot;
  std::shared_ptr<ScanRegistry> registry_;
  async::CancellationToken token_;
};

// The slot held by a running scan; freed when it goes.
class ScanSlot {
 public:
  explicit ScanSlot(ScanReservation reservation) : registry_(std::exchange(reservation.registry_, nullptr)) {}
  ScanSlot(ScanSlot&& other) noexcept : registry_(std::exchange(other.registry_, nullptr)) {}
  ScanSlot& operator=(ScanSlot&&) = delete;
  ScanSlot(const ScanSlot&) = delete;
  ~ScanSlot() { release(); }

  const std::shared_ptr<ScanRegistry>& registry() const { return registry_; }
  // Frees the slot now; later calls do nothing.
  void release();

 private:
  std::shared_ptr<ScanRegistry> registry_;
};

// The daemon's one scan slot. Its lock is held only for these short steps, never while trivy runs.
class ScanRegistry : public std::enable_shared_from_this<ScanRegistry> {
 public:
  // The slot with `token` as the running scan's, or nothing while another scan holds it.
  std::optional<ScanReservation> try_acquire_with_token(async::CancellationToken token);
  // The token that cancel_all reaches from now on.
  void replace_active_token(async::CancellationToken token);
  void release();
  // Cancels the running scan, if any, and frees the slot (daemon shutdown).
  void cancel_all();
  bool busy() const;

 private:
  mutable std::mutex mutex_;
  std::optional<async::CancellationToken> active_;
};

inline constexpr std::chrono::minutes kScanTimeout{30};

struct ScanRequest {
  std::filesystem::path base_dir;  // the application data directory
  std::string image;
  std::optional<std::string> db_repository;
  // trivy is killed after this long; its first database download takes minutes on a slow line.
  std::chrono::steady_clock::duration timeout = kScanTimeout;
};

using ScanStream = streaming::ConsumerStream<ipc::TrivyScanFrame>;
using FrameSender = streaming::ChannelSender<ipc::TrivyScanFrame>;

// Starts the scan in a task of its own and returns its frames at once. The reservation's slot is
// freed when the scan ends; cancelling `token` kills trivy.
ScanStream scan_image_stream_with_reservation(boost::asio::any_io_executor executor, ScanReservation reservation,
                                              ScanRequest request, async::CancellationToken token,
                                              streaming::StreamConfig config = {});

// Runs trivy to its end; every outcome is a frame sent to `sender`, a cancellation none.
boost::asio::awaitable<void> run_scan(ScanRequest request, FrameSender sender, async::CancellationToken token);

// "image", the JSON format, vulnerabilities only, the image from the engine, the cache, the
// database repository when one is given that is not blank (passed as given), then the image.
std::vector<std::string> build_scan_args(std::string cache_dir, std::string image,
                                         const std::optional<std::string>& db_repository);

// The coarse stage a log line of trivy tells.
ipc::TrivyScanStage parse_stage(std::string_view line);

// The trivy executable a scan runs: KESTRELYN_TRIVY_BIN_FOR_TESTS when set, else the installed one.
std::filesystem::path scan_executable(const std::filesystem::path& base_dir);

}  // namespace kestrelyn::trivy::scan
