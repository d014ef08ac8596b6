#pragma once
// What backup and restore runs share: the bounded progress channel between a run and the
// stream runner, the cancellation checks, the byte counter under the archive writer, and the
// registry that lets one backup at a time run per container and host.

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "core/async/cancellation.hpp"
#include "core/backup/gzip.hpp"
#include "core/error/core_error.hpp"
#include "core/streaming/runner.hpp"
#include "ipc-types/container/backup_progress.hpp"

namespace kestrelyn::backup::progress {

using ProgressItem = std::expected<ipc::ContainerBackupProgress, error::CoreError>;

inline constexpr std::size_t kChannelCapacity = 64;

// The channel's shared state. Senders are counted by the ProgressSender copies that are alive;
// the receiver learns the end once they are all gone.
class Channel {
 public:
  Channel(boost::asio::any_io_executor executor, std::size_t capacity);

  enum class Offer { Taken, Full, Closed };
  Offer offer(ProgressItem item);
  // Waits for room; false once the receiver is gone.
  boost::asio::awaitable<bool> push(ProgressItem item);
  // The next item; nullopt once every sender is gone and nothing is left.
  boost::asio::awaitable<std::optional<ProgressItem>> pop();

  void sender_gone();
  void close_receiver();

 private:
  using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  static void wake(Signal& signal);

  std::mutex mutex_;
  std::deque<ProgressItem> items_;
  const std::size_t capacity_;
  bool senders_alive_ = true;
  bool receiver_open_ = true;
  Signal item_signal_;
  Signal room_signal_;
};

// A sending end; copies share one sender slot, released when the last copy goes.
class ProgressSender {
 public:
  explicit ProgressSender(std::shared_ptr<Channel> channel);
  Channel& channel() const { return *slot_->channel; }

 private:
  struct Slot {
    explicit Slot(std::shared_ptr<Channel> c) : channel(std::move(c)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { channel->sender_gone(); }
    std::shared_ptr<Channel> channel;
  };
  std::shared_ptr<Slot> slot_;
};

// The receiving end as the stream runner's source; destroying it closes the channel, so the
// run's next send fails with "Progress stream closed".
class ProgressSource final : public streaming::StreamSource<ipc::ContainerBackupProgress> {
 public:
  explicit ProgressSource(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  ~ProgressSource() override { channel_->close_receiver(); }
  boost::asio::awaitable<std::optional<ProgressItem>> next() override;

 private:
  std::shared_ptr<Channel> channel_;
};

// A new channel of the standard capacity with its one sender.
std::pair<ProgressSender, std::unique_ptr<ProgressSource>> make_channel(
    boost::asio::any_io_executor executor, std::size_t capacity = kChannelCapacity);

boost::asio::awaitable<std::expected<void, error::CoreError>> send_progress(
    ProgressSender sender, ipc::ContainerBackupProgress record);

std::expected<void, error::CoreError> check_cancelled(const async::CancellationToken& token,
                                                      std::string_view message);

ipc::ContainerBackupProgress stage(std::string name, std::uint32_t current, std::uint32_t total);

// Counts the compressed bytes written to the archive and offers a "bytesWritten" record each
// time the count crosses a 1 MiB boundary, never waiting on the channel. Writes are refused
// once the run is cancelled.
class ProgressWriter final : public gzip::ByteSink {
 public:
  ProgressWriter(gzip::ByteSink& inner, ProgressSender sender, async::CancellationToken token,
                 std::uint64_t initial);
  std::expected<void, error::CoreError> write(std::string_view bytes) override;
  std::uint64_t written() const { return written_; }
  std::uint64_t next_threshold() const { return threshold_; }

 private:
  gzip::ByteSink& inner_;
  ProgressSender sender_;
  async::CancellationToken token_;
  std::uint64_t written_;
  std::uint64_t threshold_;
};

class ActiveBackupRegistry;

// Holds one (host, container) key of the registry until destroyed.
class ActiveBackupGuard {
 public:
  ActiveBackupGuard(std::pair<std::string, std::string> key,
                    std::shared_ptr<ActiveBackupRegistry> registry);
  ActiveBackupGuard(ActiveBackupGuard&& other) noexcept = default;
  ActiveBackupGuard& operator=(ActiveBackupGuard&&) = delete;
  ActiveBackupGuard(const ActiveBackupGuard&) = delete;
  ~ActiveBackupGuard();

 private:
  std::optional<std::pair<std::string, std::string>> key_;
  std::shared_ptr<ActiveBackupRegistry> registry_;
};

class ActiveBackupRegistry : public std::enable_shared_from_this<ActiveBackupRegistry> {
 public:
  // "backup already running for container {container} on host {host}" when the key is held.
  std::expected<ActiveBackupGuard, error::CoreError> try_acquire(std::string host,
                                                                 std::string container);

  // The daemon's one registry.
  static std::shared_ptr<ActiveBackupRegistry> shared();

 private:
  friend class ActiveBackupGuard;
  void release(const std::pair<std::string, std::string>& key);
  std::mutex mutex_;
  std::set<std::pair<std::string, std::string>> keys_;
};

}  // namespace kestrelyn::backup::progress
