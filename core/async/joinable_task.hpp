#pragma once
// A background task that its owner can wait for and, when it takes too long, abort: for workers
// whose shutdown is bounded by a grace period.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace kestrelyn::async {

namespace detail {
struct JoinableState;
}

class JoinableTask {
 public:
  // Starts `work` on a strand of `executor`.
  static JoinableTask spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<void> work);

  bool finished() const;

  // Completes once the task has ended: nothing when it returned, the failure's text when it
  // threw or was aborted. Any number of callers may wait.
  boost::asio::awaitable<std::optional<std::string>> join() const;

  // Cancels the operation the task waits on, so it ends at its next suspension instead of
  // going on; work that cannot be cancelled (a database closure) still completes first.
  void abort() const;

 private:
  explicit JoinableTask(std::shared_ptr<detail::JoinableState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::JoinableState> state_;
};

}  // namespace kestrelyn::async
