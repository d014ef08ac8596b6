#pragma once
// The daemon's open quick tunnels. One manager per daemon; copies share its state. A tunnel is
// managed (this daemon started its cloudflared and owns it through a guard) or recovered (its
// row was read back from the tunnel list at start; only its pid and path are known).
//
// Locks: the state lock guards the table and is held only for edits and copies, never across a
// process, an engine call or a file write; the persist lock orders the writes of the tunnel list
// and is taken before the state lock when both are needed.

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backend_host/activity.hpp"
#include "core/error/core_error.hpp"
#include "core/state/engine_endpoint.hpp"
#include "core/streaming/runner.hpp"
#include "core/tunnel/binary.hpp"
#include "core/tunnel/process.hpp"
#include "core/tunnel/types.hpp"
#include "ipc-types/container/tunnel_create_progress.hpp"
#include "ipc-types/container/tunnel_info.hpp"
#include "ipc-types/container/tunnel_params.hpp"

namespace kestrelyn::docker {
class DockerClient;
}

namespace kestrelyn::tunnel {

using Engine = std::shared_ptr<docker::DockerClient>;

struct ActiveTunnel {
  TunnelStoreEntry entry;
  std::optional<RunningTunnelProcess> process;  // managed tunnels only
  Engine engine;                                 // the client it was created through; null when recovered
  std::optional<backend_host::ActivityGuard> activity;
};

ipc::TunnelInfo tunnel_info(const TunnelKey& key, const ActiveTunnel& tunnel);

// Finds the engine of a host by its id, for tunnels that were recovered without one.
class TunnelEngineLookup {
 public:
  virtual ~TunnelEngineLookup() = default;
  virtual boost::asio::awaitable<std::expected<Engine, error::CoreError>> engine_for_host(
      std::string host_id, async::CancellationToken token) = 0;
};

struct RecoveryReport {
  std::size_t adopted = 0;
  std::size_t dropped = 0;  // rows whose process no longer runs the recorded cloudflared
  // Where an unreadable tunnel list was moved, when there was one.
  std::optional<std::filesystem::path> set_aside;
  std::optional<std::string> set_aside_reason;
};

struct SweepReport {
  std::vector<TunnelKey> closed;
  // One line per host or container that could not be asked; their tunnels stay for the next sweep.
  std::vector<std::string> failures;
};

struct TunnelCreateRequest {
  Engine engine;
  std::string host_id;
  state::DockerClient endpoint;
  ipc::TunnelCreateParams params;
};

struct TunnelManagerOptions {
  std::chrono::steady_clock::duration startup_limit = kStartupLimit;
};

class TunnelManager {
 public:
  // `bin_dir` holds cloudflared; `store_path` is the tunnel list. Touches no file.
  TunnelManager(std::filesystem::path bin_dir, std::filesystem::path store_path, TunnelManagerOptions options = {});

  const std::filesystem::path& bin_dir() const;
  const std::filesystem::path& store_path() const;
  std::filesystem::path cloudflared() const;
  // A new release client each time, which reads KESTRELYN_RELEASE_API_URL anew.
  CloudflaredBinaryConfig binary_config() const;

  boost::asio::awaitable<ipc::CloudflaredStatus> status() const;
  InstallStream install_stream(boost::asio::any_io_executor executor, async::CancellationToken token) const;
  // The creation runs as its own task; its progress, then an error frame or the end.
  streaming::ConsumerStream<ipc::TunnelCreateProgress> create_stream(boost::asio::any_io_executor executor,
                                                                      TunnelCreateRequest request,
                                                                      async::CancellationToken token,
                                                                      streaming::StreamConfig stream = {}) const;

  // The tunnels of one host, or of every host, in key order.
  std::vector<ipc::TunnelInfo> list(const std::optional<std::string>& host_id) const;
  // The first tunnel in key order of that host, container and port (and address, when given);
  // none is no error. The container is named by its id or by its name.
  boost::asio::awaitable<std::expected<void, error::CoreError>> close(std::string host_id,
                                                                      ipc::TunnelCloseParams params) const;
  boost::asio::awaitable<std::expected<void, error::CoreError>> close_container(std::string host_id,
                                                                                std::string container_id) const;

  // Takes the tunnels out of the table, stops each (a managed one through its guard, a recovered
  // one with SIGTERM once its pid still runs the recorded cloudflared) and rewrites the list
  // once. The list's error wins over the first close error. An empty list does nothing.
  boost::asio::awaitable<std::expected<void, error::CoreError>> close_keys(std::vector<TunnelKey> keys) const;

  // Writes the table to the tunnel list.
  boost::asio::awaitable<std::expected<void, error::CoreError>> persist() const;

  // At start, before anything else uses the manager: adopts every saved row whose pid still runs
  // its cloudflared, and rewrites the list. A list that cannot be parsed is moved aside and
  // counts as empty; only I/O failures are errors.
  boost::asio::awaitable<std::expected<RecoveryReport, error::CoreError>> recover() const;

  // Asks each open tunnel's engine about its container and closes the tunnels whose container
  // is gone or not running. Recovered tunnels are asked through `lookup`. A host or container
  // that cannot be asked is reported and skipped; the others are still closed.
  boost::asio::awaitable<std::expected<SweepReport, error::CoreError>> sweep_stopped_containers(
      std::shared_ptr<TunnelEngineLookup> lookup, async::CancellationToken token) const;

  // At shutdown: closes the tunnels this daemon started; recovered ones keep running and stay
  // in the list.
  boost::asio::awaitable<std::expected<void, error::CoreError>> close_all_managed() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// Whether an inspect answer says the container no longer runs: no State, Dead, not Running, or
// a Status of "removing", "exited" or "dead".
bool container_stopped(const ipc::Json& inspect);

}  // namespace kestrelyn::tunnel
