/*
 * Implements the progress channel: a mutex-guarded deque bounded by capacity, plus two one-slot
 * concurrent_channel signals that only wake waiters, item_signal_ for the receiver and
 * room_signal_ for a blocked push. Senders either offer, which never waits, or push, which waits
 * for room; the receiver pops until every sender copy is gone and the queue is drained.
 * ProgressWriter sits under the archive writer, counts bytes and offers a report at each MiB
 * boundary. ActiveBackupRegistry keeps a set of (host, container) keys, each held by a guard that
 * erases it when destroyed.
 */
#include "core/backup/progress.hpp"

#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace kestrelyn::backup::progress {

namespace asio = boost::asio;
using error::CoreError;

Channel::Channel(asio::any_io_executor executor, std::size_t capacity)
    : capacity_(capacity), item_signal_(executor, 1), room_signal_(executor, 1) {}

// try_send fails quietly when a wake is already pending, so repeated wakes collapse into one;
// waiters recheck the queue under the lock, which is why they loop.
void Channel::wake(Signal& signal) { signal.try_send(boost::system::error_code{}); }

Channel::Offer Channel::offer(ProgressItem item) {
  {
    std::lock_guard lock(mutex_);
    if (!receiver_open_) return Offer::Closed;
    // Full returns at once; the item is not queued.
    if (items_.size() >= capacity_) return Offer::Full;
    items_.push_back(std::move(item));
  }
  wake(item_signal_);
  return Offer::Taken;
}

asio::awaitable<bool> Channel::push(ProgressItem item) {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!receiver_open_) co_return false;
      if (items_.size() < capacity_) {
        items_.push_back(std::move(item));
        break;
      }
    }
    // Waits outside the lock; a stale wake costs only one more pass. An error from the signal is
    // treated like a closed receiver.
    auto [ec] = co_await room_signal_.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;
  }
  wake(item_signal_);
  co_return true;
}

asio::awaitable<std::optional<ProgressItem>> Channel::pop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!items_.empty()) {
        ProgressItem item = std::move(items_.front());
        items_.pop_front();
        // Room was just made, so a blocked push is woken.
        wake(room_signal_);
        co_return item;
      }
      // Queued items are delivered first; the end is reported only once the queue is empty and no
      // sender is left.
      if (!senders_alive_) co_return std::nullopt;
    }
    auto [ec] = co_await item_signal_.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
  }
}

void Channel::sender_gone() {
  {
    std::lock_guard lock(mutex_);
    senders_alive_ = false;
  }
  wake(item_signal_);
}

void Channel::close_receiver() {
  {
    std::lock_guard lock(mutex_);
    receiver_open_ = false;
    // Queued items are dropped because nothing will read them, and the room wake lets a blocked
    // push see the closed flag and return false.
    items_.clear();
  }
  wake(room_signal_);
}

// Copies of this sender share one Slot, whose destructor calls sender_gone when the last copy
// goes.
ProgressSender::ProgressSender(std::shared_ptr<Channel> channel)
    : slot_(std::make_shared<Slot>(std::move(channel))) {}

asio::awaitable<std::optional<ProgressItem>> ProgressSource::next() {
  auto item = co_await channel_->pop();
  co_return item;
}

std::pair<ProgressSender, std::unique_ptr<ProgressSource>> make_channel(asio::any_io_executor executor,
                                                                        std::size_t capacity) {
  auto channel = std::make_shared<Channel>(std::move(executor), capacity);
  return {ProgressSender(channel), std::make_unique<ProgressSource>(channel)};
}

asio::awaitable<std::expected<void, CoreError>> send_progress(ProgressSender sender,
                                                              ipc::ContainerBackupProgress record) {
  ProgressItem item = std::move(record);
  const bool sent = co_await sender.channel().push(std::move(item));
  // Uses push, unlike ProgressWriter's offer, so the run waits here while the channel is full.
  if (!sent) co_return std::unexpected(CoreError::other("Progress stream closed"));
  co_return std::expected<void, CoreError>{};
}

std::expected<void, CoreError> check_cancelled(const async::CancellationToken& token,
                                               std::string_view message) {
  if (token.is_cancelled()) return std::unexpected(CoreError::other(std::string(message)));
  return {};
}

ipc::ContainerBackupProgress stage(std::string name, std::uint32_t current, std::uint32_t total) {
  return ipc::ContainerBackupProgress{ipc::BackupProgressStage{std::move(name), current, total}};
}

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The next multiple of 1 MiB strictly above initial: 0 gives 1 MiB, 3 MiB + 5 gives 4 MiB. Near
// the top of the range it saturates at kMax instead of wrapping.
std::uint64_t first_threshold(std::uint64_t initial) {
  if (initial >= kMax - kMiB + 1) return kMax;
  return initial / kMiB * kMiB + kMiB;
}

}  // namespace

ProgressWriter::ProgressWriter(gzip::ByteSink& inner, ProgressSender sender,
                               async::CancellationToken token, std::uint64_t initial)
    : inner_(inner),
      sender_(std::move(sender)),
      token_(std::move(token)),
      written_(initial),
      threshold_(first_threshold(initial)) {}

std::expected<void, CoreError> ProgressWriter::write(std::string_view bytes) {
  // Checked before writing so nothing more reaches the sink after cancellation, and again at the
  // end so a cancel during the write is reported at once.
  if (token_.is_cancelled()) return std::unexpected(gzip::io_text("Backup cancelled"));
  auto written = inner_.write(bytes);
  if (!written) return written;
  // Saturating add: the count sticks at kMax instead of wrapping.
  written_ = bytes.size() > kMax - written_ ? kMax : written_ + bytes.size();
  if (written_ >= threshold_) {
    // Advances past every boundary crossed, so one large write sends a single report: from
    // threshold 1 MiB, a count of 3.5 MiB moves it to 4 MiB. The break stops the loop once the
    // threshold is pinned at kMax.
    while (threshold_ <= written_) {
      const std::uint64_t raised = threshold_ > kMax - kMiB ? kMax : threshold_ + kMiB;
      if (raised == threshold_) break;
      threshold_ = raised;
    }
    ProgressItem report = ipc::ContainerBackupProgress{ipc::BackupProgressBytesWritten{written_}};
    // A full channel drops this report; only a closed receiver fails the write.
    if (sender_.channel().offer(std::move(report)) == Channel::Offer::Closed) {
      return std::unexpected(gzip::io_text("Progress stream closed"));
    }
  }
  if (token_.is_cancelled()) return std::unexpected(gzip::io_text("Backup cancelled"));
  return {};
}

ActiveBackupGuard::ActiveBackupGuard(std::pair<std::string, std::string> key,
                                     std::shared_ptr<ActiveBackupRegistry> registry)
    : key_(std::move(key)), registry_(std::move(registry)) {}

ActiveBackupGuard::~ActiveBackupGuard() {
  // A guard moved from has a null registry pointer and releases nothing, so only the final owner
  // erases the key.
  if (key_ && registry_) registry_->release(*key_);
}

std::expected<ActiveBackupGuard, CoreError> ActiveBackupRegistry::try_acquire(std::string host,
                                                                             std::string container) {
  std::lock_guard lock(mutex_);
  auto key = std::make_pair(std::move(host), std::move(container));
  // Check and insert happen under one lock, so two concurrent calls for the same pair cannot both
  // succeed.
  if (keys_.contains(key)) {
    return std::unexpected(CoreError::invalid_param(fmt::format(
        "backup already running for container {} on host {}", key.second, key.first)));
  }
  keys_.insert(key);
  // shared_from_this needs the registry to be owned by a shared_ptr; the guard keeps it alive for
  // as long as the key is held.
  return ActiveBackupGuard(std::move(key), shared_from_this());
}

void ActiveBackupRegistry::release(const std::pair<std::string, std::string>& key) {
  std::lock_guard lock(mutex_);
  keys_.erase(key);
}

std::shared_ptr<ActiveBackupRegistry> ActiveBackupRegistry::shared() {
  // A function-local static, created once on first call.
  static const auto registry = std::make_shared<ActiveBackupRegistry>();
  return registry;
}

}  // namespace kestrelyn::backup::progress
