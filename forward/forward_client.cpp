/*
 * Starts an SSH forward on a session thread and hands its statuses to a coroutine that awaits
 * them. ForwardClient holds the remote client, the host-key policy, the options and a socket path
 * that is fixed when the client is made. forward() creates a fresh ForwardShared and links a
 * one-slot wake channel to it through the shared notify hook. The receiver pops items from the
 * shared queue under its mutex and waits on that channel while the queue is empty. stop() runs on
 * close(), on a second forward(), on move assignment and on destruction, and leaves shared_ in
 * place.
 */
#include "forward/forward_client.hpp"

#include <random>

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/fs/private_directory.hpp"
#include "forward/session_threads.hpp"
#include "forward/ssh/socket_forward.hpp"

namespace kestrelyn::forward {

namespace detail {

using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The receiver's end: it hooks a wake-up into the shared queue while it lives, and unhooks it
// before its channel (and its executor) can go away.
struct ReceiverState {
  std::shared_ptr<ForwardShared> shared;
  std::shared_ptr<Wake> wake;

  // Clears the hook under the same mutex forward() set it with, which drops the shared state's
  // reference to this channel so nothing can wake it once the receiver is gone.
  ~ReceiverState() {
    std::lock_guard lock(shared->mutex);
    shared->notify = nullptr;
  }
};

}  // namespace detail

namespace {

using error::ForwardError;

// The whole 64-bit range as 16 zero-padded hex digits; a draw of 255 gives
// "00000000000000ff.sock".
std::string random_name() {
  std::random_device device;
  std::uniform_int_distribution<std::uint64_t> draw;
  return fmt::format("{:016x}.sock", draw(device));
}

}  // namespace

StatusReceiver::StatusReceiver(StatusReceiver&&) noexcept = default;
StatusReceiver& StatusReceiver::operator=(StatusReceiver&&) noexcept = default;
StatusReceiver::~StatusReceiver() = default;

boost::asio::awaitable<std::optional<StatusItem>> StatusReceiver::next() {
  // A local copy keeps the state alive for the whole coroutine, even if the receiver is moved or
  // dropped while it waits.
  auto state = state_;
  for (;;) {
    {
      std::lock_guard lock(state->shared->mutex);
      auto& items = state->shared->items;
      if (!items.empty()) {
        StatusItem item = std::move(items.front());
        items.pop_front();
        co_return item;
      }
      // Checked only after the queue is empty, so items queued before the end are still handed
      // out.
      if (state->shared->ended) co_return std::nullopt;
    }
    // The channel buffers one wake-up, so a notify sent between the unlock above and this wait is
    // kept and not lost; several notifies collapse into one, and the loop rereads the queue.
    auto [ec] = co_await state->wake->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    // Cancellation or a closed channel ends the stream, the same as an ended forward.
    if (ec) co_return std::nullopt;
  }
}

ForwardClient::ForwardClient(remote::RemoteClient client, host_key::HostKeyPolicy policy, ForwardOptions options,
                             std::filesystem::path socket_path)
    : client_(std::move(client)),
      policy_(std::move(policy)),
      options_(std::move(options)),
      socket_path_(std::move(socket_path)) {}

std::expected<ForwardClient, ForwardError> ForwardClient::new_with_host_key_policy(remote::RemoteClient client,
                                                                                   host_key::HostKeyPolicy policy,
                                                                                   ForwardOptions options) {
  if (auto made = base::fs::create_private_directories(options.socket_dir); !made) {
    return std::unexpected(ForwardError::io(fmt::format("create {}: {}", options.socket_dir.string(), made.error().message())));
  }
  // The path is chosen once, so addr() and socket_path() are known before forward(), and every
  // later forward() on this client reuses it.
  auto path = options.socket_dir / random_name();
  return ForwardClient(std::move(client), std::move(policy), std::move(options), std::move(path));
}

ForwardClient::ForwardClient(ForwardClient&&) noexcept = default;

ForwardClient& ForwardClient::operator=(ForwardClient&& other) noexcept {
  if (this != &other) {
    // Our own forward is stopped before we take the other's; the moved-from pointer is left null,
    // so the other's destructor stops nothing.
    if (shared_) stop();
    client_ = std::move(other.client_);
    policy_ = std::move(other.policy_);
    options_ = std::move(other.options_);
    socket_path_ = std::move(other.socket_path_);
    shared_ = std::move(other.shared_);
  }
  return *this;
}

ForwardClient::~ForwardClient() {
  if (shared_) stop();
}

// The thread closes its listener and says goodbye in its own time; the socket's name goes at
// once, so nobody can connect to a forward that is on its way out.
void ForwardClient::stop() {
  // shared_ is kept, so status() and running() go on reporting the closed forward's state.
  shared_->request_close();
  ::unlink(socket_path_.c_str());
}

std::string ForwardClient::addr() const { return "unix://" + socket_path_.string(); }

status::ForwardStatus ForwardClient::status() const {
  // Init until forward() has been called.
  return shared_ ? shared_->state.load() : status::ForwardStatus::Init;
}

bool ForwardClient::running() const { return shared_ && shared_->running.load(); }

StatusReceiver ForwardClient::forward(boost::asio::any_io_executor executor) {
  // The earlier forward's receiver keeps its own ForwardShared and goes on reading that forward's
  // items.
  if (shared_) stop();
  shared_ = std::make_shared<detail::ForwardShared>();
  auto receiver = std::make_shared<detail::ReceiverState>();
  receiver->shared = shared_;
  receiver->wake = std::make_shared<detail::Wake>(executor, 1);
  {
    std::lock_guard lock(shared_->mutex);
    // The hook owns its own reference to the channel, which the receiver's destructor releases by
    // clearing the hook.
    shared_->notify = [wake = receiver->wake] { wake->try_send(boost::system::error_code{}); };
  }
  // Set before the thread starts, so running() is already true when forward() returns.
  shared_->running.store(true);
  detail::start_session_thread(
      [shared = shared_, client = client_, policy = policy_, limits = options_.limits, path = socket_path_] {
        detail::create_socket_forward(shared, client, policy, limits, path);
      },
      [shared = shared_] { shared->request_close(); });
  return StatusReceiver(std::move(receiver));
}

std::expected<void, ForwardError> ForwardClient::close() {
  // shared_ is set only by forward(), so this error means it was never called.
  if (!shared_) return std::unexpected(ForwardError::general("Forward is not running"));
  stop();
  return {};
}

}  // namespace kestrelyn::forward
