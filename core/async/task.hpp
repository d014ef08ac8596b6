#pragma once
// The one way to start background work: a named task whose failure is reported, never lost.

#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"

namespace kestrelyn::async {

// Starts `work` on `executor`. The token is cancelled when the task ends, so children handed
// `token.child()` stop with it. An exception escaping `work` is reported on standard error with
// the task's name.
void spawn_task(boost::asio::any_io_executor executor, std::string name, CancellationToken token,
                boost::asio::awaitable<void> work);

}  // namespace kestrelyn::async
