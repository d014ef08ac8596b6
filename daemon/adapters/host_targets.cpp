#include "daemon/adapters/host_targets.hpp"

#include <sys/stat.h>

#include "daemon/adapters/daemon_adapters.hpp"

namespace kestrelyn::adapters {

namespace {

using backend_host::DispatchError;

}  // namespace

HostTargets::HostTargets(std::filesystem::path app_data_dir)
    : app_data_dir_(std::move(app_data_dir)), database_path_(app_data_dir_ / "kestrelyn.db") {}

std::optional<HostTargets::FileIdentity> HostTargets::identity_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino, status.st_mode, status.st_uid, status.st_gid};
}

std::expected<SQLite::Database*, DispatchError> HostTargets::connection() {
  // Taken before the look, so a change after it moves the number.
  auto seen = watch_.version(database_path_);
  if (connection_ && seen && *seen == vouched_.load()) return &*connection_;
  vouched_.store(kNothingVouched);
  auto current = identity_of(database_path_);
  if (connection_ && current && current == opened_) {
    vouched_.store(seen.value_or(kNothingVouched));
    return &*connection_;
  }
  connection_.reset();
  auto opened = open_db_at(database_path_);
  if (!opened) return std::unexpected(DispatchError::other("open app db: " + opened.error()));
  connection_.emplace(std::move(*opened));
  // Read after the open, which may have created the file; a file that cannot be looked at
  // leaves no identity, so the next call opens again.
  opened_ = identity_of(database_path_);
  if (opened_) vouched_.store(seen.value_or(kNothingVouched));
  return &*connection_;
}

TargetOutcome HostTargets::local() {
  watch_.refresh();
  // The local host needs no row, but a database that cannot be opened fails every host. While
  // the file is the one a connection was found current for, no lock is needed to know it: calls
  // on several threads would otherwise queue here.
  auto seen = watch_.version(database_path_);
  if (!seen || *seen != vouched_.load()) {
    std::lock_guard lock(mutex_);
    auto database = connection();
    if (!database) return std::unexpected(std::move(database).error());
  }
  auto settings = settings_.read(app_data_dir_, &watch_);
  if (!settings) return std::unexpected(map_host_resolve_error(settings.error()));
  auto target = host_resolver::local_host_target(std::move(*settings));
  if (auto* local = std::get_if<host_resolver::LocalTarget>(&target.value);
      local != nullptr && local->settings.local_connection_type == host_resolver::LocalConnectionType::Socket) {
    local->resolved_socket = sockets_.resolve(local->settings, watch_);
  }
  return target;
}

TargetOutcome HostTargets::saved(std::string_view host_id) {
  watch_.refresh();
  std::lock_guard lock(mutex_);
  auto database = connection();
  if (!database) return std::unexpected(std::move(database).error());
  auto target = host_resolver::load_host_target(app_data_dir_, **database, host_id);
  if (!target) return std::unexpected(map_host_resolve_error(target.error()));
  return std::move(*target);
}

}  // namespace kestrelyn::adapters
