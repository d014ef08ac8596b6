#pragma once
// Finishing work from another thread on the caller's executor. The caller's executor is often
// a strand, and a strand copy that a worker thread drops last releases the strand's state into
// the io_context's strand service: once the io_context is gone, that is a use after free. So the
// worker keeps no strand copy past the hand-off: it posts to the io_context under the strand,
// and the strand copies are dropped on the io thread.

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>

namespace kestrelyn::async {

// Runs `finish()` on `held`, a copy of the caller's executor that tracks work (so the caller's
// io_context keeps running until then). Called on a worker thread; `held` is moved away in the
// hand-off, and what stays on this thread shares no state with the io_context.
template <class F>
void hand_back(boost::asio::any_io_executor held, F finish) {
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;
  // Made while `held` still keeps the io_context running, so the copies it takes on the way
  // can end here safely.
  const auto* strand = held.target<Strand>();
  auto plain = boost::asio::prefer(strand ? strand->get_inner_executor() : held,
                                   boost::asio::execution::outstanding_work.untracked);
  boost::asio::post(plain, [held = std::move(held), finish = std::move(finish)]() mutable {
    auto home = boost::asio::prefer(held, boost::asio::execution::outstanding_work.untracked);
    boost::asio::dispatch(home, [held = std::move(held), finish = std::move(finish)]() mutable {
      std::move(finish)();
    });
  });
}

}  // namespace kestrelyn::async
