// What a backup would take and what a restore would meet, without changing anything on the
// engine but short-lived helpers.

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/async/blocking.hpp"
#include "core/backup/archive.hpp"
#include "core/backup/operation.hpp"
#include "core/backup/ports.hpp"
#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"

namespace kestrelyn::backup::operation {

namespace asio = boost::asio;
using error::CoreError;

namespace {

// Any successful answer counts as the object existing; any failure, not found or an engine error
// alike, reads as absent.
asio::awaitable<bool> engine_knows(Engine engine, docker::Request request, async::CancellationToken token) {
  auto answered = co_await engine->call(std::move(request), token);
  co_return answered.has_value();
}

// Archive reading blocks, so it runs through run_blocking; path is captured by value so the work
// owns its copy.
asio::awaitable<std::expected<archive::ReadBackupArchive, CoreError>> read_archive(std::string path) {
  auto work = [path] { return archive::read_backup_archive(path); };
  auto read = co_await async::run_blocking(std::move(work));
  co_return read;
}

// Returns null JSON when the pointer is absent, so callers test is_null instead of meeting the
// exception at() would throw.
ipc::Json value_at(const ipc::Json& value, const char* pointer) {
  ipc::Json::json_pointer path(pointer);
  if (!value.contains(path)) return ipc::Json();
  return value.at(path);
}

}  // namespace

// Volume mount names in Mounts order, each name once even when mounted at several paths; other
// mount types and malformed entries are skipped.
std::vector<std::string> container_volume_names(const ipc::Json& inspect) {
  std::vector<std::string> names;
  auto mounts = inspect.find("Mounts");
  if (mounts == inspect.end() || !mounts->is_array()) return names;
  for (const auto& mount : *mounts) {
    if (!mount.is_object() || mount.value("Type", "") != "volume") continue;
    auto name = mount.find("Name");
    if (name == mount.end() || !name->is_string()) continue;
    const auto& text = name->get_ref<const std::string&>();
    if (std::find(names.begin(), names.end(), text) == names.end()) names.push_back(text);
  }
  return names;
}

// Probes each discovered bind mount's host path; the outcome sets one of three statuses: probe
// failure, a default exclusion reason, or included with "ok".
asio::awaitable<std::vector<ipc::BindMountBackupInfo>> discover_bind_mount_backup_rows(
    Engine engine, ipc::Json inspect, bind_mount::VolumeNames volume_names) {
  auto discovered = bind_mount::discover_bind_mount_rows_with_split(inspect, volume_names);
  std::vector<ipc::BindMountBackupInfo> rows;
  for (auto& row : discovered.rows) {
    ipc::BindMountBackupInfo info;
    info.index = row.index;
    info.host_path = row.host_path;
    info.container_path = row.container_path;
    info.read_only = row.read_only;
    // Probes share nothing and run one at a time: at most one helper is alive.
    async::CancellationToken probe_token;
    // The probe gets a fresh token of its own, not the caller's token.
    auto kind = co_await helper::probe_bind_mount_kind(engine, row.host_path, probe_token);
    if (!kind) {
      info.kind = ipc::BindMountKind::Other;
      info.status = "skipped:probe-failed";
    } else if (auto reason = bind_mount::is_excluded_by_default(row.host_path, *kind)) {
      info.kind = *kind;
      // The exclusion reason follows a "skipped:" prefix.
      info.status = "skipped:" + std::string(*reason);
    } else {
      info.kind = *kind;
      info.included = true;
      info.status = "ok";
    }
    rows.push_back(std::move(info));
  }
  co_return rows;
}

// The container is inspected first, and the helper image is ensured before discovery, which runs
// the bind mount probes.
asio::awaitable<std::expected<ipc::BackupTargetsPreview, CoreError>> inspect_backup_targets(
    Engine engine, std::string container_id, async::CancellationToken token) {
  auto inspect = docker::Request::get({"containers", container_id, "json"});
  auto inspected = co_await engine->call_json(std::move(inspect), token);
  if (!inspected) co_return std::unexpected(docker::to_core_error(inspected.error()));
  auto image = co_await helper::ensure_helper_image(engine, token);
  if (!image) co_return std::unexpected(image.error());
  auto names = container_volume_names(*inspected);
  bind_mount::VolumeNames volume_names(names.begin(), names.end());
  auto rows = co_await discover_bind_mount_backup_rows(engine, *inspected, volume_names);
  ipc::BackupTargetsPreview preview;
  // Every volume is listed as "ok", with 0 as its third field.
  for (auto& name : names) preview.volumes.push_back({name, "ok", 0});
  preview.bind_mounts = std::move(rows);
  co_return preview;
}

// Validates the path, reads the archive off the event loop, checks its version, probes each bind
// mount target, then compares against the engine's current state.
asio::awaitable<std::expected<ipc::BackupPreview, CoreError>> preview_backup(Engine engine, std::string archive_path,
                                                                              async::CancellationToken token) {
  auto absolute = archive::validate_absolute_path(archive_path, "archivePath");
  if (!absolute) co_return std::unexpected(absolute.error());
  auto read = co_await read_archive(archive_path);
  if (!read) co_return std::unexpected(read.error());
  // An unsupported format version stops the preview before any engine call.
  auto supported = archive::check_format_version(read->manifest.version);
  if (!supported) co_return std::unexpected(supported.error());
  auto rows = bind_mount::build_restore_bind_mount_rows(read->config.container, read->manifest, read->entries);
  // The helper image is ensured only when there is a bind mount to probe; an archive without any
  // needs no helper.
  if (!rows.rows.empty()) {
    auto image = co_await helper::ensure_helper_image(engine, token);
    if (!image) co_return std::unexpected(image.error());
  }
  for (auto& row : rows.rows) {
    auto probe = co_await helper::probe_bind_mount_target_with_docker(engine, row.original_host_path);
    // Each probe result is stored together with the path it was taken for.
    row.target_probe = {row.original_host_path, std::move(probe)};
  }
  auto answer = co_await build_backup_preview_response(engine, std::move(read->manifest), std::move(read->config),
                                                       std::move(rows), token);
  co_return answer;
}

// Each section queries the engine on its own; a failed query leaves its section empty rather than
// failing the whole preview.
asio::awaitable<ipc::BackupPreview> build_backup_preview_response(Engine engine, types::ArchiveBackupManifest manifest,
                                                                  types::BackupConfig config,
                                                                  types::RestoreBindMountPreview rows,
                                                                  async::CancellationToken token) {
  ipc::BackupPreview preview;
  const std::string name = manifest.container_name;
  auto name_request = docker::Request::get({"containers", name, "json"});
  preview.container_name_conflict = co_await engine_knows(engine, std::move(name_request), token);
  preview.suggested_name = name;
  if (preview.container_name_conflict) {
    // Tries name-restored, then name-restored-2, -3 and so on: if "web" and "web-restored" exist,
    // "web-restored-2" is suggested when free.
    for (std::uint64_t n = 1;; ++n) {
      auto candidate = n == 1 ? name + "-restored" : fmt::format("{}-restored-{}", name, n);
      auto candidate_request = docker::Request::get({"containers", candidate, "json"});
      const bool taken = co_await engine_knows(engine, std::move(candidate_request), token);
      if (!taken) {
        preview.suggested_name = std::move(candidate);
        break;
      }
    }
  }
  for (const auto& volume : manifest.volumes) {
    auto volume_request = docker::Request::get({"volumes", volume.name});
    const bool exists = co_await engine_knows(engine, std::move(volume_request), token);
    if (exists) preview.volume_conflicts.push_back(volume.name);
  }
  for (const auto& [network, archived] : config.networks) {
    auto network_request = docker::Request::get({"networks", network});
    auto current = co_await engine->call_json(std::move(network_request), token);
    // Only networks the engine currently has are compared; a missing network gives no warning.
    if (!current) continue;
    ipc::NetworkWarning warning{network, {}};
    const std::pair<const char*, const char*> fields[] = {
        {"/Driver", "driver"}, {"/IPAM", "ipam"}, {"/Internal", "internal"}, {"/Labels", "labels"}, {"/Options", "options"}};
    for (const auto& [pointer, field] : fields) {
      ipc::Json::json_pointer path(pointer);
      const bool here = current->contains(path);
      const bool there = archived.contains(path);
      // A field mismatches when present on one side only or when the values differ; absent on both
      // sides counts as a match.
      if (here != there || (here && current->at(path) != archived.at(path))) warning.mismatched_fields.push_back(field);
    }
    if (!warning.mismatched_fields.empty()) preview.network_warnings.push_back(std::move(warning));
  }
  auto bindings = value_at(config.container, "/HostConfig/PortBindings");
  // Without archived PortBindings the list stays empty, and the conflict check below finds
  // nothing.
  if (!bindings.is_null()) preview.port_bindings = ports::preview_port_mappings_from_host_config(bindings);
  auto listing = docker::Request::get({"containers", "json"});
  // all=false lists running containers only, so ports held by stopped containers are not
  // conflicts.
  listing.with_query("all", "false");
  auto running = co_await engine->call_json(std::move(listing), token);
  if (running && running->is_array()) {
    std::set<std::uint64_t> published;
    for (const auto& container : *running) {
      auto ports = container.find("Ports");
      if (ports == container.end() || !ports->is_array()) continue;
      for (const auto& port : *ports) {
        auto public_port = port.find("PublicPort");
        // Only unsigned numeric PublicPort values are collected.
        if (public_port != port.end() && public_port->is_number_unsigned()) {
          published.insert(public_port->get<std::uint64_t>());
        }
      }
    }
    for (const auto& binding : preview.port_bindings) {
      // A host port bound more than once in the archive is reported once per binding.
      if (published.contains(binding.host_port)) preview.port_conflicts.push_back(binding.host_port);
    }
  }
  // manifest is moved only here, after its name and volumes were used above.
  preview.manifest = archive::archive_manifest_to_ipc(std::move(manifest));
  preview.bind_mounts = std::move(rows.rows);
  preview.bind_mounts_binds_count = rows.binds_count;
  co_return preview;
}

}  // namespace kestrelyn::backup::operation
