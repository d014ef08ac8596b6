/*
 * Launches a fire-and-forget coroutine, cancels its token whenever it ends, and reports any thrown
 * failure on stderr by name.
 */
#include "core/async/task.hpp"

#include <cstdio>
#include <exception>

#include <boost/asio/co_spawn.hpp>

#include "core/async/cancellation.hpp"

namespace kestrelyn::async {

void spawn_task(boost::asio::any_io_executor executor, std::string name, CancellationToken token,
                boost::asio::awaitable<void> work) {
  boost::asio::co_spawn(
      executor, std::move(work),
      [name = std::move(name), token = std::move(token)](std::exception_ptr failure) {
        // Runs on success and on failure alike, so whatever waits on the token stops.
        token.cancel();
        if (!failure) return;
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "task %s failed: %s\n", name.c_str(), e.what());
        } catch (...) {
          std::fprintf(stderr, "task %s failed\n", name.c_str());
        }
      });
}

}  // namespace kestrelyn::async
