#pragma once
// Helper containers: short-lived containers on the same engine that mount a volume or a host
// path at /data, so data on the engine's host is read and written through the engine's archive
// and exec interfaces, never through this machine's file system.
//
// A helper is held by a guard. Its owner removes it explicitly with `remove()` after use; a
// guard dropped without that (a failure or cancellation unwinding past it) still stops and
// deletes the helper from a task of its own, so no helper outlives its run. Every helper is
// also created with AutoRemove, so the engine deletes it once it stops.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/error/core_error.hpp"
#include "ipc-types/codec/declare.hpp"
#include "ipc-types/container/backup_manifest.hpp"
#include "ipc-types/container/target_probe.hpp"

namespace kestrelyn::docker {
class DockerClient;
}

namespace kestrelyn::backup::helper {

using Engine = std::shared_ptr<docker::DockerClient>;

inline constexpr std::string_view kHelperImage = "alpine:latest";
inline constexpr std::string_view kHelperMountPath = "/data";
inline constexpr std::string_view kHelperLabel = "kestrelyn.backup";
inline constexpr std::string_view kHelperNamePrefix = "kestrelyn-backup-";
inline constexpr std::chrono::seconds kTargetProbeTimeout{30};

struct VolumeSource {
  std::string name;
};
struct HostPathSource {
  std::string path;
};
using HelperMountSource = std::variant<VolumeSource, HostPathSource>;

// Mount sources go into "source:/data" texts: a host path with ":" or "," would change what
// is mounted, and a volume name outside the engine's grammar is not a volume.
std::expected<void, error::CoreError> check_mount_source(const HelperMountSource& source);
bool is_valid_volume_name(std::string_view name);

// The HostConfig of a helper: a volume always read-only through Binds, a writable host path
// through Binds, a read-only host path through a bind Mount (the engine then refuses a missing
// source instead of creating it). AutoRemove always.
ipc::Json build_helper_host_config(const HelperMountSource& source, bool writable);

class HelperContainer {
 public:
  HelperContainer(Engine engine, std::string id, boost::asio::any_io_executor executor);
  HelperContainer(HelperContainer&& other) noexcept;
  HelperContainer& operator=(HelperContainer&&) = delete;
  HelperContainer(const HelperContainer&) = delete;
  ~HelperContainer();

  const std::string& id() const { return id_; }
  // Stops (one second's grace) and force-deletes the helper; failures are ignored.
  boost::asio::awaitable<void> remove();

 private:
  Engine engine_;
  std::string id_;
  boost::asio::any_io_executor executor_;
  bool owned_{true};
};

// Stops and deletes a container by id, ignoring every failure.
boost::asio::awaitable<void> remove_backup_helper(Engine engine, std::string id);

boost::asio::awaitable<std::expected<void, error::CoreError>> ensure_helper_image(
    Engine engine, async::CancellationToken token);

// True when the engine knows the reference, false for its 404, an error otherwise.
boost::asio::awaitable<std::expected<bool, error::CoreError>> inspect_image_ref_exists(
    Engine engine, std::string reference, async::CancellationToken token);

// Creates and starts a helper running "sleep infinity" (or `command`); a helper whose start
// fails is deleted before the start's error is returned.
boost::asio::awaitable<std::expected<HelperContainer, error::CoreError>> create_backup_helper(
    Engine engine, HelperMountSource source, bool writable, async::CancellationToken token,
    std::optional<std::vector<std::string>> command = std::nullopt);

// Streams the helper's /data through gzip into `output` (owner-only); the count of tar bytes
// received, not the file's size. Cancellation stops it with `cancelled_text`.
boost::asio::awaitable<std::expected<std::uint64_t, error::CoreError>> export_helper_tarball(
    Engine engine, std::string id, std::filesystem::path output, async::CancellationToken token,
    std::string cancelled_text = "Backup cancelled");

// The volume helper of a restore: the volume mounted read-write at /data.
boost::asio::awaitable<std::expected<HelperContainer, error::CoreError>> create_volume_restore_helper(
    Engine engine, std::string volume, async::CancellationToken token);

// Runs `argv` in the helper and collects standard output and error; a non-zero exit fails with
// the trimmed output.
boost::asio::awaitable<std::expected<std::string, error::CoreError>> run_helper_command(
    Engine engine, std::string id, std::vector<std::string> argv, async::CancellationToken token);

ipc::BindMountKind classify_kind(std::string_view stat_output);

// The kind of a host path on the engine's host; the helper image must be present.
boost::asio::awaitable<std::expected<ipc::BindMountKind, error::CoreError>> probe_bind_mount_kind(
    Engine engine, std::string path, async::CancellationToken token);

// What is at a restore target: missing, empty, non_empty, or unknown with the reason. Never
// fails; gives up after `limit`.
boost::asio::awaitable<ipc::TargetProbe> probe_bind_mount_target_with_docker(
    Engine engine, std::string path, std::chrono::steady_clock::duration limit = kTargetProbeTimeout);

bool is_missing_bind_mount_error(const error::CoreError& error);

}  // namespace kestrelyn::backup::helper
