/*
 * The backup and restore commands validate and convert their arguments on the client, resolve the
 * host once, then open a progress stream instead of making a single call. Both streams go through
 * open_backup_stream, which hands the stream to race_interrupt, and through handle_backup_frame,
 * which either echoes each frame as JSON or prints one readable line per record. Backup can first
 * ask the daemon for its bind-mount targets and merge the included directories into the chosen
 * indices. Restore needs --yes before anything else, then parses port mappings and bind-mount
 * remaps.
 */
#include "cli/commands/container_backup.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <variant>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "cli/commands/call.hpp"
#include "cli/commands/container.hpp"
#include "cli/commands/host.hpp"
#include "cli/commands/run_async.hpp"
#include "cli/stream/progress.hpp"
#include "cli/stream/stream_loop.hpp"
#include "ipc-types/container/backup_params.hpp"
#include "ipc-types/codec/codec.hpp"
#include "ipc-types/container/backup_preview.hpp"

namespace kestrelyn::cli::commands::container {

using error::CliError;

namespace {

// Accepts one optional leading plus and then ASCII digits only; a bare "+" or empty text fails.
// The bound is checked after each digit, so the 64-bit accumulator cannot overflow for the 16- and
// 32-bit types used here: for uint16_t, "65535" passes and "65536" fails at its last digit.
template <class Unsigned>
std::optional<Unsigned> decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<Unsigned>::max()) return std::nullopt;
  }
  return static_cast<Unsigned>(value);
}

std::expected<std::string, CliError> absolute_path_string(const std::string& path) {
  // Only a leading slash counts as absolute; any other path is joined to the current directory.
  if (!path.empty() && path.front() == '/') return path;
  std::error_code ec;
  auto here = std::filesystem::current_path(ec);
  if (ec) return std::unexpected(CliError::io(ec.message()));
  return (here / path).string();
}

stream::client::HandlerResult handle_backup_frame(stream::client::Envelope<ipc::ContainerBackupProgress> frame,
                                                  bool json, output::Output& out) {
  // In JSON mode the frame is echoed first, so an error frame is still printed before the stream
  // fails.
  if (json) stream::client::print_frame_line(out, frame);
  // An error frame becomes a stream_error carrying the daemon's code and message.
  if (const auto* failure = frame.error()) return std::unexpected(CliError::stream_error(failure->code, failure->message));
  // JSON mode has already printed the frame, so the readable line is skipped.
  if (json) return false;
  if (const auto* record = frame.data()) out.line(render_backup_progress(*record));
  return false;
}

template <class P>
boost::asio::awaitable<std::expected<void, CliError>> open_backup_stream(std::string route, P params, std::string host,
                                                                         bool confirm, bool json, output::Output out) {
  // The coroutine takes route, params, host and out by value, so they live in its frame across the
  // co_await; the handler holds its own copies of json and out.
  stream::client::FrameHandler<ipc::ContainerBackupProgress> handler = [json, out](auto frame) mutable {
    return handle_backup_frame(std::move(frame), json, out);
  };
  auto stream = stream::client::open_stream_impl<ipc::ContainerBackupProgress>(std::move(route), params, confirm,
                                                                              std::move(host), json, out,
                                                                              std::move(handler));
  auto result = co_await stream::client::race_interrupt(std::move(stream));
  co_return result;
}

}  // namespace

// Exactly one colon, with a decimal port of at most 65535 on each side. Example: "8080:80" gives
// container port 8080 and host port 80, while "80", "1:2:3" and "70000:80" are refused.
std::expected<ipc::PortMapping, CliError> parse_port_mapping(std::string_view text) {
  const auto refuse = [] { return std::unexpected(CliError::other("port mapping must be <container-port>:<host-port>")); };
  auto colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return refuse();
  auto container_port = decimal<std::uint16_t>(text.substr(0, colon));
  auto host_port = decimal<std::uint16_t>(text.substr(colon + 1));
  if (!container_port || !host_port) return refuse();
  ipc::PortMapping mapping;
  // The text format cannot set an address or a protocol, so the host address is always empty and
  // the protocol always tcp.
  mapping.host_ip = "";
  mapping.host_port = *host_port;
  mapping.container_port = *container_port;
  mapping.protocol = "tcp";
  return mapping;
}

// Example: "2=/srv/data" gives index 2 and host path /srv/data. Text with no '=' or with a
// non-numeric index is refused, but an empty path after '=' is accepted.
std::expected<ipc::BindMountRemap, CliError> parse_bind_mount_remap(std::string_view text, bool restore_data) {
  auto equals = text.find('=');
  std::optional<std::uint32_t> index;
  if (equals != std::string_view::npos) index = decimal<std::uint32_t>(text.substr(0, equals));
  if (!index) return std::unexpected(CliError::other("bind mount remap must be <index>=<host-path>"));
  return ipc::BindMountRemap{*index, std::string(text.substr(equals + 1)), restore_data};
}

// Stage, byte-count and completion records each get their own format; any other alternative prints
// only its container_id.
std::string render_backup_progress(const ipc::ContainerBackupProgress& progress) {
  return std::visit(
      [](const auto& record) -> std::string {
        using R = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<R, ipc::BackupProgressStage>) {
          // For example, current 2, total 5 and name export print "[2/5] export".
          return fmt::format("[{}/{}] {}", record.current, record.total, record.name);
        } else if constexpr (std::is_same_v<R, ipc::BackupProgressBytesWritten>) {
          return fmt::format("written {} bytes", record.bytes);
        } else if constexpr (std::is_same_v<R, ipc::BackupProgressBackupCompleted>) {
          return fmt::format("backup completed: {} ({} bytes)", record.path, record.size);
        } else {
          return record.container_id;
        }
      },
      progress.value);
}

// With no targets, the user's list is returned as given, unsorted and possibly with repeats. With
// targets, included directory mounts are appended and the list is sorted and deduplicated: chosen
// {3,1} plus included directories 1 and 4 give {1,3,4}.
std::expected<std::vector<std::uint32_t>, CliError> backup_indices(std::vector<std::uint32_t> chosen,
                                                                   const nlohmann::json* targets) {
  if (targets == nullptr) return chosen;
  auto preview = ipc::from_tree<ipc::BackupTargetsPreview>(*targets);
  if (!preview) return std::unexpected(CliError::json(std::move(preview).error()));
  for (const auto& row : preview->bind_mounts) {
    if (row.included && row.kind == ipc::BindMountKind::Directory) chosen.push_back(row.index);
  }
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  return chosen;
}

Result backup(output::Output& out, BackupCommand command, Host host) {
  std::optional<nlohmann::json> targets;
  // The targets query is an ordinary call made before the stream, with yes false; if it fails, the
  // backup stops there.
  if (command.include_all_safe_bind_mounts) {
    auto answer = call::run_params("inspect_backup_targets", ipc::InspectBackupTargetsParams{command.container}, false,
                                   host);
    if (!answer) return std::unexpected(answer.error());
    targets = std::move(*answer);
  }
  auto indices = backup_indices(std::move(command.include_bind_mount), targets ? &*targets : nullptr);
  if (!indices) return std::unexpected(indices.error());
  auto output_path = absolute_path_string(command.output);
  if (!output_path) return std::unexpected(output_path.error());
  // The record stores whether to pause, so the no_pause flag is inverted.
  ipc::BackupContainerParams params{command.container, std::move(*output_path), !command.no_pause,
                                    std::move(*indices), command.force};
  // The stream needs a concrete host id, so the host is resolved here rather than inside
  // call::run.
  auto resolved = host::resolve_cli_host(std::move(host));
  if (!resolved) return std::unexpected(resolved.error());
  const bool json = command.json;
  return run_async([&] {
    // Backup opens its stream with confirm false; restore passes true.
    return open_backup_stream("/v1/container/backup:stream", params, resolved->id, false, json, out);
  });
}

Result restore(output::Output& out, RestoreCommand command, Host host, bool yes) {
  // This check runs before any parsing, so a restore without --yes fails even when its other
  // arguments are malformed.
  if (!yes) return std::unexpected(CliError::other("restore requires --yes"));
  std::optional<std::vector<ipc::PortMapping>> ports;
  // ports stays absent when no port was given, so no port_bindings are sent rather than an empty
  // list.
  if (!command.port.empty()) {
    ports.emplace();
    for (const auto& text : command.port) {
      auto mapping = parse_port_mapping(text);
      if (!mapping) return std::unexpected(mapping.error());
      ports->push_back(std::move(*mapping));
    }
  }
  std::vector<ipc::BindMountRemap> remaps;
  // Remaps from bind_mount carry restore_data true and those from bind_mount_no_data false; the
  // first group comes first, each in the order given.
  for (const auto& [texts, restore_data] :
       {std::pair{&command.bind_mount, true}, std::pair{&command.bind_mount_no_data, false}}) {
    for (const auto& text : *texts) {
      auto remap = parse_bind_mount_remap(text, restore_data);
      if (!remap) return std::unexpected(remap.error());
      remaps.push_back(std::move(*remap));
    }
  }
  auto archive = absolute_path_string(command.archive);
  if (!archive) return std::unexpected(archive.error());
  // The archive path is made absolute first, so a failure to read the current directory stops the
  // restore before the host is resolved.
  ipc::RestoreContainerParams params;
  params.archive_path = std::move(*archive);
  params.container_name = command.name;
  params.volume_strategy = command.volume_strategy;
  params.port_bindings = std::move(ports);
  params.bind_mount_remaps = std::move(remaps);
  auto resolved = host::resolve_cli_host(std::move(host));
  if (!resolved) return std::unexpected(resolved.error());
  const bool json = command.json;
  return run_async([&] {
    return open_backup_stream("/v1/container/restore:stream", params, resolved->id, true, json, out);
  });
}

}  // namespace kestrelyn::cli::commands::container
