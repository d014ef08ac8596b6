#pragma once
// Blocking work (files, archives, curl, libssh) runs on its own pool and is awaited, so no
// io thread ever blocks.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async/hand_back.hpp"

namespace kestrelyn::async {

// The process-wide pool for blocking work.
boost::asio::thread_pool& blocking_pool();

// Runs `work()` on the blocking pool and resumes on the caller's executor with its result (or
// its exception).
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
  using R = std::invoke_result_t<F&>;
  constexpr bool no_result = std::is_void_v<R>;
  using Signature = std::conditional_t<no_result, void(std::exception_ptr),
                                       void(std::exception_ptr, std::optional<R>)>;
  auto initiate = [](auto handler, F work) {
    // Keeps the caller's io_context running while the work runs; the hold travels back with
    // the outcome and ends on the caller's side.
    auto held = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                    boost::asio::execution::outstanding_work.tracked);
    boost::asio::post(blocking_pool(), [handler = std::move(handler), work = std::move(work),
                                        held = std::move(held)]() mutable {
      std::exception_ptr failure;
      std::conditional_t<no_result, std::monostate, std::optional<R>> result;
      try {
        if constexpr (no_result) {
          work();
        } else {
          result.emplace(work());
        }
      } catch (...) {
        failure = std::current_exception();
      }
      hand_back(std::move(held), [handler = std::move(handler), failure, result = std::move(result)]() mutable {
        if constexpr (no_result) {
          std::move(handler)(failure);
        } else {
          std::move(handler)(failure, std::move(result));
        }
      });
    });
  };
  if constexpr (no_result) {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, Signature>(
        std::move(initiate), boost::asio::use_awaitable, std::move(work));
  } else {
    auto result = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, Signature>(
        std::move(initiate), boost::asio::use_awaitable, std::move(work));
    co_return std::move(*result);
  }
}

}  // namespace kestrelyn::async
