#pragma once
// Blocking work (files, archives, curl, libssh) runs on its own pool and is awaited, so no
// io thread ever blocks.

#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrelyn::async {

// The process-wide pool for blocking work.
boost::asio::thread_pool& blocking_pool();

// Runs `work()` on the blocking pool and resumes on the caller's executor with its result.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
  auto home = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(blocking_pool().get_executor(), boost::asio::use_awaitable);
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    work();
    co_await boost::asio::post(home, boost::asio::use_awaitable);
  } else {
    auto result = work();
    co_await boost::asio::post(home, boost::asio::use_awaitable);
    co_return result;
  }
}

}  // namespace kestrelyn::async
