#pragma once
// One cancellation type for every long operation and worker: cancel, child tokens, awaiting
// cancellation, and binding to Asio cancellation slots.

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace kestrelyn::async {

namespace detail {
struct CancellationState;
}

class CancellationToken;

// Keeps a callback registered while alive; the callback runs at most once, on cancel().
class CancellationRegistration {
 public:
  CancellationRegistration() = default;
  CancellationRegistration(CancellationRegistration&&) noexcept;
  CancellationRegistration& operator=(CancellationRegistration&&) noexcept;
  CancellationRegistration(const CancellationRegistration&) = delete;
  CancellationRegistration& operator=(const CancellationRegistration&) = delete;
  ~CancellationRegistration();

 private:
  friend class CancellationToken;
  std::weak_ptr<detail::CancellationState> state_;
  std::uint64_t id_{0};
};

class CancellationToken {
 public:
  CancellationToken();

  void cancel() const;
  bool is_cancelled() const;

  // A token cancelled together with this one, which can also be cancelled on its own.
  CancellationToken child() const;

  // Runs `callback` when the token is cancelled (at once when it already is). The callback runs
  // on the thread that cancels, so it must only post work or flip state.
  CancellationRegistration on_cancel(std::function<void()> callback) const;

  // Completes once the token is cancelled.
  boost::asio::awaitable<void> cancelled() const;

 private:
  explicit CancellationToken(std::shared_ptr<detail::CancellationState> state);
  std::shared_ptr<detail::CancellationState> state_;
};

// Cancels its token when destroyed: a stream whose consumer went away cancels its producer.
class CancelOnDrop {
 public:
  explicit CancelOnDrop(CancellationToken token) : token_(std::move(token)) {}
  CancelOnDrop(const CancelOnDrop&) = delete;
  CancelOnDrop& operator=(const CancelOnDrop&) = delete;
  ~CancelOnDrop() { token_.cancel(); }

 private:
  CancellationToken token_;
};

}  // namespace kestrelyn::async
