#include "daemon/adapters/remote_forwards.hpp"

#include <map>
#include <mutex>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/async/task.hpp"
#include "daemon/adapters/ssh_remote_client.hpp"
#include "forward/forward_client.hpp"
#include "forward/resolve_socket.hpp"

namespace kestrelyn::adapters {

namespace {

using host_resolver::HostResolveError;
using host_resolver::RemoteTarget;
using Outcome = std::expected<state::DockerClient, HostResolveError>;

// A running forward and the configuration it was built for.
struct Entry {
  RemoteTarget config;
  std::shared_ptr<forward::ForwardClient> client;
  state::DockerClient endpoint;
};

// One build in flight; every resolution of the host that arrives meanwhile waits for it.
struct Build {
  RemoteTarget config;
  async::CancellationToken done;
  // Written under the state's mutex before `done` fires.
  std::optional<Outcome> result;
};

struct Slot {
  std::shared_ptr<Entry> entry;
  std::shared_ptr<Build> building;
};

}  // namespace

struct RemoteForwards::State {
  RemoteForwardOptions options;
  host_resolver::EngineClientCache engines;
  mutable std::mutex mutex;
  std::map<std::string, Slot, std::less<>> slots;
};

namespace {

using State = RemoteForwards::State;

// Only what decides how the host is reached; a new label is no reason for a new forward.
RemoteTarget configuration_of(RemoteTarget target) {
  target.label.clear();
  return target;
}

bool serving(const Entry& entry) {
  return entry.client->running() && entry.client->status() == forward::status::ForwardStatus::Forwarding;
}

// Probes the host for its engine socket, starts a forward to it and waits until the forward
// proves that the socket answers. Every step carries its own limit.
boost::asio::awaitable<std::expected<std::shared_ptr<Entry>, HostResolveError>> build_forward(
    RemoteForwardOptions options, RemoteTarget target) {
  auto client = build_remote_client(target);
  if (!client) co_return std::unexpected(std::move(client).error());
  auto policy = host_key_policy_for_host(target);

  // Named copies: our compiler may destroy temporaries of an awaiting statement twice.
  auto probe_client = *client;
  auto probe_policy = policy;
  auto socket = co_await forward::resolve_remote_socket_path_with_policy(std::move(probe_client),
                                                                         std::move(probe_policy), options.limits);
  if (!socket) {
    co_return std::unexpected(HostResolveError::docker("resolve remote socket path: " + describe(socket.error())));
  }
  client->socket_path = std::move(*socket);
  client->socket_path_explicit = true;

  auto made = forward::ForwardClient::new_with_host_key_policy(std::move(*client), policy,
                                                               forward::ForwardOptions{options.socket_dir, options.limits});
  if (!made) co_return std::unexpected(HostResolveError::docker("create forward client: " + describe(made.error())));
  auto forward_client = std::make_shared<forward::ForwardClient>(std::move(*made));
  auto executor = co_await boost::asio::this_coro::executor;
  auto receiver = forward_client->forward(executor);
  for (;;) {
    auto item = co_await receiver.next();
    if (!item) co_return std::unexpected(HostResolveError::docker("remote forward ended before ready"));
    if (!*item) co_return std::unexpected(HostResolveError::docker("remote forward: " + describe(item->error())));
    if (**item == forward::status::ForwardStatus::Closed) {
      co_return std::unexpected(HostResolveError::docker("remote forward closed before ready"));
    }
    if (**item == forward::status::ForwardStatus::Forwarding) break;
  }
  state::DockerClient endpoint{state::DockerClient::Remote{target.id, forward_client->addr()}};
  co_return std::make_shared<Entry>(Entry{std::move(target), std::move(forward_client), std::move(endpoint)});
}

// Runs apart from any request, so a caller that goes away does not leave the others waiting
// on a build nobody finishes.
boost::asio::awaitable<void> run_build(std::shared_ptr<State> state, RemoteTarget target, std::shared_ptr<Build> build) {
  auto options = state->options;
  auto config = target;
  auto built = co_await build_forward(std::move(options), std::move(config));
  std::lock_guard lock(state->mutex);
  auto slot = state->slots.find(target.id);
  bool current = slot != state->slots.end() && slot->second.building == build;
  if (!current) {
    // The host was changed or deleted meanwhile; this forward serves nobody.
    build->result = std::unexpected(HostResolveError::docker("the host changed while its forward was being built"));
  } else if (!built) {
    slot->second.building = nullptr;
    build->result = std::unexpected(std::move(built).error());
  } else {
    // The cached engine client, if any, still points at the old socket; it must be gone before
    // anyone can see the new forward.
    state->engines.clear(target.id);
    slot->second.building = nullptr;
    slot->second.entry = *built;
    build->result = (*built)->endpoint;
  }
  build->done.cancel();
}

boost::asio::awaitable<Outcome> ensure_forward(std::shared_ptr<State> state, RemoteTarget target,
                                               async::CancellationToken token) {
  using namespace boost::asio::experimental::awaitable_operators;
  target = configuration_of(std::move(target));
  for (;;) {
    std::shared_ptr<Entry> entry;
    std::shared_ptr<Build> build;
    {
      std::lock_guard lock(state->mutex);
      auto& slot = state->slots[target.id];
      build = slot.building;
      if (!build) entry = slot.entry;
    }

    // First, the host's forward as it is, when it still serves and its engine answers.
    if (!build && entry && entry->config == target && serving(*entry)) {
      auto endpoint = entry->endpoint;
      auto engine = co_await state->engines.checked_engine(std::move(endpoint), token);
      if (engine) co_return entry->endpoint;
      if (token.is_cancelled()) co_return std::unexpected(HostResolveError::docker("cancelled"));
    }

    // Then a new one, built once for everyone asking at the same time.
    if (!build) {
      std::shared_ptr<Entry> replaced;
      bool start = false;
      {
        std::lock_guard lock(state->mutex);
        auto& slot = state->slots[target.id];
        if (slot.building) {
          build = slot.building;
        } else if (slot.entry != entry) {
          continue;  // someone else replaced it meanwhile: look again
        } else {
          build = std::make_shared<Build>(Build{target, {}, std::nullopt});
          slot.building = build;
          replaced = std::move(slot.entry);
          start = true;
        }
      }
      if (start) {
        // Dropping the last reference closes the old forward.
        replaced.reset();
        state->engines.clear(target.id);
        auto executor = co_await boost::asio::this_coro::executor;
        async::spawn_task(executor, "ssh.forward.build", async::CancellationToken{}, run_build(state, target, build));
      }
    }

    if (!build->done.is_cancelled()) {
      auto finished = build->done.cancelled();
      auto abandoned = token.cancelled();
      co_await (std::move(finished) || std::move(abandoned));
    }
    if (!build->done.is_cancelled()) co_return std::unexpected(HostResolveError::docker("cancelled"));
    std::optional<Outcome> result;
    {
      std::lock_guard lock(state->mutex);
      result = build->result;
    }
    // A build for another version of the host says nothing about this one.
    if (build->config != target) continue;
    co_return std::move(*result);
  }
}

}  // namespace

RemoteForwards::RemoteForwards(RemoteForwardOptions options, host_resolver::EngineClientCache engines)
    : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  state_->engines = std::move(engines);
}

boost::asio::awaitable<Outcome> RemoteForwards::ensure(RemoteTarget target, async::CancellationToken token) {
  return ensure_forward(state_, std::move(target), std::move(token));
}

void RemoteForwards::drop_host(std::string_view host_id) {
  std::shared_ptr<Entry> dropped;
  {
    std::lock_guard lock(state_->mutex);
    auto slot = state_->slots.find(host_id);
    if (slot == state_->slots.end()) return;
    dropped = std::move(slot->second.entry);
    state_->slots.erase(slot);
  }
}

std::size_t RemoteForwards::size() const {
  std::lock_guard lock(state_->mutex);
  std::size_t count = 0;
  for (const auto& [id, slot] : state_->slots) {
    if (slot.entry) ++count;
  }
  return count;
}

}  // namespace kestrelyn::adapters
