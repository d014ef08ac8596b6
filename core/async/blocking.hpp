#pragma once
// Blocking work (files, archives, curl, libssh) runs on its own pool and is awaited, so no
// io thread ever blocks.

#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrelyn::async {

// The process-wide pool for blocking work.
boost::asio::thread_pool& blocking_pool();

// Runs `work()` on the blocking pool and resumes on the caller's executor with its result (or
// its exception). The work is spawned onto the pool: merely awaiting a post to the pool would
// resume this coroutine on its own executor again, and the work would block an io thread.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
  using Result = std::invoke_result_t<F&>;
  // Named before the await: g++ 12 destroys a capturing temporary in that statement twice.
  auto on_pool = [&work]() -> boost::asio::awaitable<Result> { co_return work(); };
  co_return co_await boost::asio::co_spawn(blocking_pool().get_executor(), std::move(on_pool),
                                           boost::asio::use_awaitable);
}

}  // namespace kestrelyn::async
