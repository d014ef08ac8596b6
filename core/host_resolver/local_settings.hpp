#pragma once
// The local engine settings that the desktop application keeps in persist.json. The daemon only
// reads them.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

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

// read_local_settings for one data directory at a time, called on every resolution: the file
// is read each time (it is small) and decoded again only when its bytes differ from the last
// ones, so an edit, a rewrite or a removal is seen by the next call.
class LocalSettingsCache {
 public:
  std::expected<PersistedLocalSettings, HostResolveError> read(const std::filesystem::path& app_data_dir);

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
  std::expected<PersistedLocalSettings, HostResolveError> answer_;
};

}  // namespace kestrelyn::host_resolver
