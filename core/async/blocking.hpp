#pragma once
// Blocking work (files, archives, curl, libssh) runs on its own pool and is awaited, so no
// io thread ever blocks.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrelyn::async {

// The process-wide pool for blocking work.
boost::asio::thread_pool& blocking_pool();

namespace detail {

// Hands `complete(handler)` back to the handler's own executor. `held`, the hold that kept that
// executor's io_context running while the work ran, travels with the hand-off and ends there:
// released on the pool thread after the hand-off, it could outlive an io_context whose owner
// saw the result and destroyed it.
template <class Handler, class Held, class Complete>
void post_home(Handler handler, Held held, Complete complete) {
  auto target = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                    boost::asio::execution::outstanding_work.untracked);
  boost::asio::post(target, [handler = std::move(handler), held = std::move(held),
                             complete = std::move(complete)]() mutable {
    complete(std::move(handler));
  });
}

}  // namespace detail

// Runs `work()` on the blocking pool and resumes on the caller's executor with its result (or
// its exception).
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    auto initiate = [](auto handler, F work) {
      auto held = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                      boost::asio::execution::outstanding_work.tracked);
      boost::asio::post(blocking_pool(), [handler = std::move(handler), work = std::move(work),
                                          held = std::move(held)]() mutable {
        std::exception_ptr failure;
        try {
          work();
        } catch (...) {
          failure = std::current_exception();
        }
        detail::post_home(std::move(handler), std::move(held),
                          [failure](auto handler) { std::move(handler)(failure); });
      });
    };
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(std::exception_ptr)>(
        std::move(initiate), boost::asio::use_awaitable, std::move(work));
  } else {
    auto initiate = [](auto handler, F work) {
      auto held = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                      boost::asio::execution::outstanding_work.tracked);
      boost::asio::post(blocking_pool(), [handler = std::move(handler), work = std::move(work),
                                          held = std::move(held)]() mutable {
        std::exception_ptr failure;
        std::optional<R> result;
        try {
          result.emplace(work());
        } catch (...) {
          failure = std::current_exception();
        }
        detail::post_home(std::move(handler), std::move(held),
                          [failure, result = std::move(result)](auto handler) mutable {
                            std::move(handler)(failure, std::move(result));
                          });
      });
    };
    auto result = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                                       void(std::exception_ptr, std::optional<R>)>(
        std::move(initiate), boost::asio::use_awaitable, std::move(work));
    co_return std::move(*result);
  }
}

}  // namespace kestrelyn::async
