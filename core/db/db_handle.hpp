#pragma once
// All SQL of the running daemon goes through one connection owned by one thread. Callers hand it
// closures and await their results:
//
//     auto list = [owner](SQLite::Database& connection) { return list_hosts(connection, owner); };
//     auto hosts = co_await db.call(std::move(list));
//     if (!hosts) ... // the database thread is gone: describe(hosts.error()) == "ConnectionClosed"
//
// Name a closure that captures anything with a destructor (a string, a shared pointer) before the
// statement that awaits it: our compiler destroys such a temporary twice when it is written inside
// the co_await statement itself. A closure without captures may be written in place.
//
// Closures run one at a time in the order they were queued, so a long closure delays every other
// database user: keep them short, and open a transaction inside one that needs atomicity.

#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <SQLiteCpp/Database.h>

#include "core/async/hand_back.hpp"
#include "core/db/error.hpp"

namespace kestrelyn::db {

namespace detail {

// Runs on the database thread; the connection is null when there is none.
using DbJob = std::move_only_function<void(SQLite::Database*)>;

class DbThread;
void submit(DbThread& thread, DbJob job);

// Queues `job` and resumes the awaiting coroutine on its own executor with the job's outcome.
template <class Outcome, class RawJob>
boost::asio::awaitable<Outcome> run_on_thread(std::shared_ptr<DbThread> thread, RawJob job) {
  auto initiate = [thread](auto handler, RawJob job) {
    // Keeps the io_context running while the job waits in the queue; the hold travels back
    // with the outcome and ends on the caller's side.
    auto held = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                    boost::asio::execution::outstanding_work.tracked);
    submit(*thread, [handler = std::move(handler), held = std::move(held), job = std::move(job)](
                        SQLite::Database* connection) mutable {
      Outcome outcome = job(connection);
      async::hand_back(std::move(held), [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
        std::move(handler)(std::move(outcome));
      });
    });
  };
  auto outcome = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                                      void(Outcome)>(
      std::move(initiate), boost::asio::use_awaitable, std::move(job));
  co_return outcome;
}

template <class Outcome, class F>
Outcome run_closure(F& closure, SQLite::Database* connection) {
  if (connection == nullptr) return std::unexpected(DbError{DbErrorKind::ConnectionClosed, {}});
  try {
    if constexpr (std::is_void_v<typename Outcome::value_type>) {
      closure(*connection);
      return {};
    } else {
      return closure(*connection);
    }
  } catch (const std::exception& e) {
    return std::unexpected(DbError{DbErrorKind::ClosureThrew, e.what()});
  }
}

}  // namespace detail

class DaemonDbHandle {
 public:
  // Starts the database thread, opens `path` there (a plain path, created owner-only when
  // missing) and applies the required pragmas as its first closure.
  static boost::asio::awaitable<std::expected<DaemonDbHandle, DbError>> open(
      std::filesystem::path path);

  // Runs `closure(connection)` on the database thread and gives its result. The call fails only
  // when the thread is gone ("ConnectionClosed") or the closure throws. A caller that stops
  // waiting does not withdraw the closure: it still runs and its result is dropped.
  template <class F>
  boost::asio::awaitable<
      std::expected<std::invoke_result_t<std::decay_t<F>&, SQLite::Database&>, DbError>>
  call(F&& closure) const {
    using Closure = std::decay_t<F>;
    using Outcome = std::expected<std::invoke_result_t<Closure&, SQLite::Database&>, DbError>;
    return detail::run_on_thread<Outcome>(
        thread_, [closure = Closure(std::forward<F>(closure))](SQLite::Database* connection) mutable {
          return detail::run_closure<Outcome>(closure, connection);
        });
  }

 private:
  DaemonDbHandle() = default;
  std::shared_ptr<detail::DbThread> thread_;
};

}  // namespace kestrelyn::db
