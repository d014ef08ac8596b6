#pragma once
// What host resolution reads of the data directory, kept from one call to the next and checked
// against the files on each: one connection to kestrelyn.db, kept while the file is the one it
// opened, and the settings of persist.json, decoded again only when its bytes change. A call
// answers what a fresh connection and a fresh read would, "open app db: ..." included. One watch
// over the files (and the local engine's socket) saves the looks at them while the kernel
// reports no change.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>

#include <SQLiteCpp/Database.h>

#include "core/backend_host/dispatch_error.hpp"
#include "base/fs/path_watch.hpp"
#include "core/host_resolver/local_settings.hpp"
#include "core/host_resolver/resolve.hpp"
#include "core/host_resolver/target.hpp"

namespace kestrelyn::adapters {

using TargetOutcome = std::expected<host_resolver::HostResolutionTarget, backend_host::DispatchError>;

class HostTargets {
 public:
  explicit HostTargets(std::filesystem::path app_data_dir);

  // The local host's target: a look at the database file and a read of persist.json, no SQL,
  // so it may run on the calling thread.
  TargetOutcome local();

  // A saved host's target, read over the kept connection. SQL may wait on a busy database:
  // run it as blocking work.
  TargetOutcome saved(std::string_view host_id);

 private:
  // Who the database file is: a file replaced, recreated or changed in mode or owner is opened
  // again, so it fails the way a fresh open would.
  struct FileIdentity {
    dev_t device{};
    ino_t inode{};
    mode_t mode{};
    uid_t owner{};
    gid_t group{};
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  };
  static std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

  // The kept connection, opened again when the file is no longer the one it opened. Called
  // with mutex_ held, after a refresh of the watch.
  std::expected<SQLite::Database*, backend_host::DispatchError> connection();

  std::filesystem::path app_data_dir_;
  std::filesystem::path database_path_;
  base::fs::PathWatch watch_;
  host_resolver::LocalSettingsCache settings_;
  host_resolver::LocalSocketLookup sockets_;
  std::mutex mutex_;
  std::optional<SQLite::Database> connection_;
  std::optional<FileIdentity> opened_;
  // The watch's number for the database file when the connection was last found current, or
  // kNothingVouched; written with mutex_ held, read without it by the local host's check.
  static constexpr std::uint64_t kNothingVouched = std::numeric_limits<std::uint64_t>::max();
  std::atomic<std::uint64_t> vouched_{kNothingVouched};
};

}  // namespace kestrelyn::adapters
