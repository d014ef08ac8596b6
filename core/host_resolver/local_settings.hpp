#pragma once
// The local engine settings that the desktop application keeps in persist.json. The daemon only
// reads them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/fs/path_watch.hpp"
#include "base/sync/adaptive_mutex.hpp"
#include "core/host_resolver/error.hpp"
#include "core/runtime/runtime.hpp"

namespace kestrelyn::host_resolver {

enum class LocalConnectionType { Socket, Tcp, Wsl2, AppleContainer, Colima, PodmanMachine };

std::string_view local_connection_type_text(LocalConnectionType type);

struct PersistedLocalSettings {
  std::optional<std::string> docker_socket_path;
  LocalConnectionType local_connection_type{LocalConnectionType::Socket};
  runtime::RuntimePreference runtime_preference{runtime::RuntimePreference::Auto};
  std::optional<std::string> tcp_address;

  friend bool operator==(const PersistedLocalSettings&, const PersistedLocalSettings&) = default;
};

// The settings object ("persist" of the file); members of other names are ignored. The error is
// the reader's text.
std::expected<PersistedLocalSettings, std::string> local_settings_from_json(const nlohmann::json& value);

// The settings of the data directory's persist.json; the defaults when there is no such file
// or it is blank.
std::expected<PersistedLocalSettings, HostResolveError> read_local_settings(
    const std::filesystem::path& app_data_dir);

// read_local_settings for one data directory at a time, called on every resolution. A file
// unchanged since the last call (same inode, size and change times) is not read again; one whose
// times are too recent to tell a later rewrite apart (timestamps are coarse on some file
// systems) is read each time and decoded again only when its bytes differ. Either way an edit,
// a rewrite or a removal is seen by the next call. Given a watch that was refreshed before the
// call, a file it reports unchanged since the last read is not even looked at.
class LocalSettingsCache {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;
  explicit LocalSettingsCache(Now now = [] { return std::chrono::system_clock::now(); })
      : now_(std::move(now)) {}

  std::expected<PersistedLocalSettings, HostResolveError> read(const std::filesystem::path& app_data_dir,
                                                               base::fs::PathWatch* watch = nullptr);

  struct Stamp {
    std::uint64_t device{0};
    std::uint64_t inode{0};
    std::int64_t size{0};
    std::int64_t modified_ns{0};
    std::int64_t changed_ns{0};
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };

 private:
  Now now_;
  base::sync::AdaptiveMutex mutex_;
  std::optional<std::string> text_;
  // The file's stamp when `text_` was read, kept only once its times had settled.
  std::optional<Stamp> stamp_;
  std::expected<PersistedLocalSettings, HostResolveError> answer_;
  // The watch's number for the file when `answer_` was read from it, or found it absent.
  std::optional<std::uint64_t> watched_;
};

}  // namespace kestrelyn::host_resolver
