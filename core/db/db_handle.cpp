#include "core/db/db_handle.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/db/connection.hpp"
#include "core/db/pragmas.hpp"

namespace kestrelyn::db {

namespace detail {

// The queue lives as long as whichever outlives the other: the handle or the thread.
struct DbQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<DbJob> jobs;
  bool closing = false;
  // Written by the thread before it takes its first job, read only by jobs.
  std::optional<SqliteFailure> open_failure;
};

namespace {

void serve(std::shared_ptr<DbQueue> queue, std::filesystem::path path) {
  auto connection = open_connection(path);
  if (!connection) queue->open_failure = connection.error();
  SQLite::Database* target = connection ? &*connection : nullptr;
  while (true) {
    DbJob job;
    {
      std::unique_lock lock(queue->mutex);
      queue->wake.wait(lock, [&] { return queue->closing || !queue->jobs.empty(); });
      if (queue->jobs.empty()) return;
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    job(target);
  }
}

}  // namespace

class DbThread {
 public:
  explicit DbThread(std::filesystem::path path)
      : queue_(std::make_shared<DbQueue>()), thread_(serve, queue_, std::move(path)) {}

  DbThread(const DbThread&) = delete;
  DbThread& operator=(const DbThread&) = delete;

  // The last handle is gone: the thread finishes what is queued, closes the connection and ends.
  ~DbThread() {
    {
      std::lock_guard lock(queue_->mutex);
      queue_->closing = true;
    }
    queue_->wake.notify_one();
    // A closure that held the last handle is destroyed on the database thread itself, which
    // cannot wait for its own end; the queue it uses is shared, so it may finish on its own.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  void submit(DbJob job) {
    {
      std::lock_guard lock(queue_->mutex);
      queue_->jobs.push_back(std::move(job));
    }
    queue_->wake.notify_one();
  }

  const std::optional<SqliteFailure>& open_failure() const { return queue_->open_failure; }

 private:
  std::shared_ptr<DbQueue> queue_;
  std::thread thread_;
};

void submit(DbThread& thread, DbJob job) { thread.submit(std::move(job)); }

}  // namespace detail

boost::asio::awaitable<std::expected<DaemonDbHandle, DbError>> DaemonDbHandle::open(
    std::filesystem::path path) {
  using Outcome = std::expected<void, DbError>;
  DaemonDbHandle handle;
  try {
    handle.thread_ = std::make_shared<detail::DbThread>(std::move(path));
  } catch (const std::system_error& e) {
    co_return std::unexpected(
        DbError{DbErrorKind::Sqlite, std::string("cannot start the database thread: ") + e.what()});
  }
  detail::DbThread* thread = handle.thread_.get();
  auto prepared = co_await detail::run_on_thread<Outcome>(
      handle.thread_, [thread](SQLite::Database* connection) -> Outcome {
        if (connection == nullptr) {
          const auto& failure = thread->open_failure();
          if (!failure) return std::unexpected(DbError{DbErrorKind::ConnectionClosed, {}});
          return std::unexpected(DbError{DbErrorKind::Sqlite, failure->text});
        }
        if (auto applied = apply_required_pragmas(*connection); !applied)
          return std::unexpected(DbError{DbErrorKind::Sqlite, applied.error().text});
        return {};
      });
  if (!prepared) co_return std::unexpected(prepared.error());
  co_return handle;
}

}  // namespace kestrelyn::db
