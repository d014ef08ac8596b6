/*
 * Finds a container's host-path bind mounts in engine inspect JSON, labels each one for backup,
 * and on restore matches them to archived rows and rewrites their sources.
 * discover_bind_mount_rows_with_split numbers qualifying Binds strings first and bind records of
 * Mounts after them, and records the boundary as binds_count. build_restore_bind_mount_rows and
 * rewrite_bind_mount_sources both rely on that order: the preview row at position c below
 * binds_count is the c-th qualifying Binds entry, and the rows from binds_count on match the
 * qualifying Mounts records in turn. finalize_bind_mount_backup_rows turns the user's chosen
 * indices into included flags and status strings.
 */
#include "core/backup/bind_mount.hpp"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

namespace kestrelyn::backup::bind_mount {

using error::CoreError;
using types::ArchiveBindMountBackupInfo;

namespace {

// Keeps empty pieces, so "a::b" gives "a", "" and "b", and an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    auto found = text.find(separator, start);
    if (found == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, found - start));
    start = found + 1;
  }
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Compares against "bind" ignoring ASCII case, so "Bind" and "BIND" match; non-strings never do.
bool is_bind_type(const ipc::Json& type) {
  if (!type.is_string()) return false;
  const auto& text = type.get_ref<const std::string&>();
  // std::equal reads as many characters from "bind" as text has, so the length must be exactly
  // four first.
  if (text.size() != 4) return false;
  return std::equal(text.begin(), text.end(), "bind", [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

// Reports an absent path as null instead of letting at throw; the result points into value and
// lives only as long as it.
const ipc::Json* at_pointer(const ipc::Json& value, const char* pointer) {
  ipc::Json::json_pointer path(pointer);
  if (!value.contains(path)) return nullptr;
  return &value.at(path);
}

// Matched as whole path components in is_excluded_by_default, not as plain string prefixes.
constexpr std::array<std::string_view, 5> kSystemPathPrefixes = {"/proc", "/sys", "/dev", "/run",
                                                                 "/var/run"};
constexpr std::array<std::string_view, 2> kSystemConfigPaths = {"/etc/timezone",
                                                                "/etc/localtime"};

CoreError binds_out_of_sync() {
  return CoreError::invalid_param("bind mount preview is out of sync with HostConfig.Binds");
}

CoreError mounts_out_of_sync() {
  return CoreError::invalid_param("bind mount preview is out of sync with HostConfig.Mounts");
}

// A missing or non-string member reads as empty text, so the caller's comparison with a row's path
// fails instead of throwing.
std::string text_member(const ipc::Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

}  // namespace

// Only the first two colon pieces are paths; every later piece is a comma list, and only a token
// exactly "ro" sets read_only. For example, "/srv/data:/data:ro,z" gives "/srv/data", "/data" and
// read-only, while "/srv/data" alone gives nothing.
std::optional<ParsedBindSpec> parse_bind_spec(std::string_view spec) {
  auto pieces = split(spec, ':');
  if (pieces.size() < 2) return std::nullopt;
  ParsedBindSpec parsed{std::string(pieces[0]), std::string(pieces[1]), false};
  for (std::size_t i = 2; i < pieces.size(); ++i) {
    for (auto token : split(pieces[i], ',')) {
      if (token == "ro") parsed.read_only = true;
    }
  }
  return parsed;
}

types::DiscoveredBindMounts discover_bind_mount_rows_with_split(const ipc::Json& inspect,
                                                                const VolumeNames& volume_names) {
  types::DiscoveredBindMounts found;
  // Shared across both sources, so Mounts rows continue the numbering after the Binds rows.
  std::uint32_t next = 0;
  if (const auto* binds = at_pointer(inspect, "/HostConfig/Binds"); binds && binds->is_array()) {
    for (const auto& entry : *binds) {
      if (!entry.is_string()) continue;
      auto parsed = parse_bind_spec(entry.get_ref<const std::string&>());
      // A relative source and a name listed in volume_names are not host paths, so they produce no
      // row.
      if (!parsed || !is_absolute(parsed->host_path)) continue;
      if (volume_names.contains(parsed->host_path)) continue;
      found.rows.push_back({next++, std::move(parsed->host_path), std::move(parsed->container_path),
                            parsed->read_only});
    }
  }
  // The index where Mounts rows start: two qualifying Binds entries and one bind Mount give 2, and
  // that Mount row gets index 2.
  found.binds_count = next;
  if (const auto* mounts = at_pointer(inspect, "/HostConfig/Mounts"); mounts && mounts->is_array()) {
    for (const auto& mount : *mounts) {
      if (!mount.is_object() || !is_bind_type(mount.value("Type", ipc::Json()))) continue;
      auto source = mount.find("Source");
      if (source == mount.end() || !source->is_string()) continue;
      const auto& source_text = source->get_ref<const std::string&>();
      if (!is_absolute(source_text) || volume_names.contains(source_text)) continue;
      auto target = mount.find("Target");
      if (target == mount.end() || !target->is_string()) continue;
      auto read_only = mount.find("ReadOnly");
      // A missing or non-boolean ReadOnly counts as writable.
      const bool ro = read_only != mount.end() && read_only->is_boolean() && read_only->get<bool>();
      found.rows.push_back({next++, source_text, target->get<std::string>(), ro});
    }
  }
  return found;
}

// Kind checks come before path checks, so a file under /proc reports "file-mount" rather than
// "system-path".
std::optional<std::string_view> is_excluded_by_default(std::string_view host_path,
                                                       ipc::BindMountKind kind) {
  if (kind == ipc::BindMountKind::File) return "file-mount";
  if (kind == ipc::BindMountKind::Other) return "non-regular";
  // Matches docker.sock anywhere in the path, not only as the final name.
  if (host_path.find("docker.sock") != std::string_view::npos) return "docker-socket";
  for (auto prefix : kSystemPathPrefixes) {
    // A prefix matches itself or a path that continues with '/': "/dev/shm" is a system path,
    // "/devices" is not.
    if (host_path == prefix) return "system-path";
    if (host_path.size() > prefix.size() && host_path.starts_with(prefix) &&
        host_path[prefix.size()] == '/') {
      return "system-path";
    }
  }
  // Exact matches only.
  for (auto path : kSystemConfigPaths) {
    if (host_path == path) return "system-config";
  }
  return std::nullopt;
}

// File and Other kinds are skipped even when selected. For any other kind, a selected index beats
// every default exclusion, so "/run/foo" can be included. Unselected rows get the default reason,
// or "skipped:user" when none applies.
void finalize_bind_mount_backup_rows(std::vector<ArchiveBindMountBackupInfo>& rows,
                                     const std::set<std::uint32_t>& include_indices) {
  for (auto& row : rows) {
    // Reset first so no row keeps an inclusion from a previous call.
    row.included = false;
    if (row.kind == ipc::BindMountKind::File) {
      row.status = "skipped:file-mount";
    } else if (row.kind == ipc::BindMountKind::Other) {
      row.status = "skipped:non-regular";
    } else if (include_indices.contains(row.index)) {
      row.included = true;
      row.status = "ok";
    } else if (auto reason = is_excluded_by_default(row.host_path, row.kind)) {
      row.status = "skipped:" + std::string(*reason);
    } else {
      row.status = "skipped:user";
    }
  }
}

ArchiveBindMountBackupInfo archive_bind_mount_from_ipc(const ipc::BindMountBackupInfo& row) {
  return {row.index, row.host_path, row.container_path, row.read_only,
          row.kind,  row.included,  row.size_bytes,     row.status};
}

types::RestoreBindMountPreview build_restore_bind_mount_rows(
    const ipc::Json& config, const types::ArchiveBackupManifest& manifest,
    const std::set<std::string>& archive_entries) {
  std::map<std::pair<std::string, std::string>, const ArchiveBindMountBackupInfo*> archived;
  std::uint32_t next_index = 0;
  for (const auto& row : manifest.bind_mounts) {
    // If two archived rows share both paths, the later one wins.
    archived[{row.host_path, row.container_path}] = &row;
    // Ends one past the highest archived index; archived indices 0 and 3 give 4, so new rows never
    // reuse an archived index.
    next_index = std::max(next_index, row.index + 1);
  }
  VolumeNames volume_names;
  for (const auto& volume : manifest.volumes) volume_names.insert(volume.name);
  auto discovered = discover_bind_mount_rows_with_split(config, volume_names);

  types::RestoreBindMountPreview preview;
  preview.binds_count = discovered.binds_count;
  for (auto& row : discovered.rows) {
    ipc::BindMountRestoreInfo info;
    auto match = archived.find({row.host_path, row.container_path});
    if (match != archived.end()) {
      const auto& source = *match->second;
      info.index = source.index;
      info.kind = source.kind;
      info.size_bytes = source.size_bytes;
      info.has_data =
          source.included && archive_entries.contains(fmt::format("bind_mounts/{}.tar.gz", source.index));
    } else {
      info.index = next_index++;
      info.kind = ipc::BindMountKind::Directory;
    }
    info.original_host_path = row.host_path;
    info.container_path = row.container_path;
    info.read_only = row.read_only;
    // Every row starts with an unknown probe of its original host path.
    info.target_probe = {row.host_path, ipc::TargetProbe{ipc::TargetProbeUnknown{"Not checked yet"}}};
    preview.rows.push_back(std::move(info));
  }
  return preview;
}

// Walks Binds and then Mounts in discovery order and checks each qualifying entry against the
// preview row at the same position. Any path mismatch or count difference gives an out-of-sync
// error. A remapped entry gets its new host path, a qualifying entry without a remap is dropped,
// and other entries pass through unchanged.
std::expected<ipc::Json, CoreError> rewrite_bind_mount_sources(
    ipc::Json host_config, const types::RestoreBindMountPreview& preview,
    const std::map<std::uint32_t, ipc::BindMountRemap>& remaps, const VolumeNames& volume_names) {
  const auto row_count = static_cast<std::uint32_t>(preview.rows.size());
  const auto binds_count = preview.binds_count;
  if (binds_count > row_count) {
    return std::unexpected(CoreError::invalid_param(
        fmt::format("bind mount preview split {} exceeds row count {}", binds_count, row_count)));
  }
  // A non-object config becomes an empty object, which passes only when the preview has no rows.
  if (!host_config.is_object()) host_config = ipc::Json::object();

  auto binds = host_config.find("Binds");
  // Absent or null Binds is accepted only when the preview expects no Binds rows.
  if (binds == host_config.end() || binds->is_null()) {
    if (binds_count != 0) return std::unexpected(binds_out_of_sync());
  } else {
    if (!binds->is_array()) return std::unexpected(binds_out_of_sync());
    ipc::Json rewritten = ipc::Json::array();
    std::uint32_t c = 0;
    for (const auto& entry : *binds) {
      if (!entry.is_string()) {
        rewritten.push_back(entry);
        continue;
      }
      const auto& text = entry.get_ref<const std::string&>();
      auto parsed = parse_bind_spec(text);
      // Same filter as discovery, so c advances only over entries that produced a preview row.
      if (!parsed || volume_names.contains(parsed->host_path) || !is_absolute(parsed->host_path)) {
        rewritten.push_back(entry);
        continue;
      }
      // More qualifying entries than the preview holds.
      if (c == binds_count) return std::unexpected(binds_out_of_sync());
      const auto& row = preview.rows[c];
      if (parsed->host_path != row.original_host_path ||
          parsed->container_path != row.container_path) {
        return std::unexpected(binds_out_of_sync());
      }
      if (auto remap = remaps.find(row.index); remap != remaps.end()) {
        // Swaps only the host part and keeps everything from the first colon: "/old:/data:ro"
        // remapped to "/new" becomes "/new:/data:ro".
        rewritten.push_back(remap->second.new_host_path + text.substr(text.find(':')));
      }
      ++c;
    }
    // Fewer qualifying entries than the preview holds.
    if (c != binds_count) return std::unexpected(binds_out_of_sync());
    // An emptied list is removed rather than left as an empty array.
    if (rewritten.empty()) {
      host_config.erase("Binds");
    } else {
      *binds = std::move(rewritten);
    }
  }

  auto mounts = host_config.find("Mounts");
  if (mounts == host_config.end() || mounts->is_null()) {
    // With no Mounts, every preview row must have come from Binds.
    if (row_count != binds_count) return std::unexpected(mounts_out_of_sync());
    return host_config;
  }
  if (!mounts->is_array()) return std::unexpected(mounts_out_of_sync());
  ipc::Json rewritten = ipc::Json::array();
  std::uint32_t m = 0;
  for (const auto& mount : *mounts) {
    if (!mount.is_object() || !is_bind_type(mount.value("Type", ipc::Json()))) {
      rewritten.push_back(mount);
      continue;
    }
    // Mounts rows sit at positions binds_count onward, so reaching row_count - binds_count means
    // an extra bind record.
    if (m == row_count - binds_count) return std::unexpected(mounts_out_of_sync());
    const auto& row = preview.rows[binds_count + m];
    if (text_member(mount, "Source") != row.original_host_path ||
        text_member(mount, "Target") != row.container_path) {
      return std::unexpected(mounts_out_of_sync());
    }
    if (auto remap = remaps.find(row.index); remap != remaps.end()) {
      // Copies the record so Target, ReadOnly and other fields are kept.
      ipc::Json copy = mount;
      copy["Source"] = remap->second.new_host_path;
      rewritten.push_back(std::move(copy));
    }
    ++m;
  }
  if (m != row_count - binds_count) return std::unexpected(mounts_out_of_sync());
  if (rewritten.empty()) {
    host_config.erase("Mounts");
  } else {
    *mounts = std::move(rewritten);
  }
  return host_config;
}

// Requires only a leading slash; the path is not normalised or checked on disk.
std::expected<void, CoreError> validate_bind_mount_target(std::string_view path) {
  if (is_absolute(path)) return {};
  return std::unexpected(
      CoreError::invalid_param(fmt::format("Bind mount target must be an absolute path: {}", path)));
}

}  // namespace kestrelyn::backup::bind_mount
