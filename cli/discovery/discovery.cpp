/*
 * Finds the daemon from the client side. app_data_dir picks the directory, ensure_data_dir creates
 * it owner-only, and load_discovery_file decodes daemon-ipc.json from it. check_discovery_token
 * rejects a token that could not go into a request header. load_daemon_discovery runs these in
 * that order on every call and keeps nothing between calls, so a restarted daemon's new record is
 * picked up.
 */
#include "cli/discovery/discovery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/fs/home_directory.hpp"
#include "cli/client/http.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::cli::discovery {

std::expected<std::filesystem::path, error::CliError> app_data_dir() {
  // An absolute XDG_CONFIG_HOME wins; a relative one is ignored, as the base-directory rules say.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    // With XDG_CONFIG_HOME=/tmp/x this gives /tmp/x/app.kestrelyn. With XDG_CONFIG_HOME=conf, or
    // with it unset, the home directory is used instead, as in /home/u/.config/app.kestrelyn.
    return std::filesystem::path(xdg) / "app.kestrelyn";
  }
  auto home = base::fs::home_directory();
  if (!home) return std::unexpected(error::CliError::io("data_dir missing"));
  return *home / ".config" / "app.kestrelyn";
}

std::expected<void, error::CliError> ensure_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // Parents are made with ordinary permissions. Only the last directory goes through mkdir with
  // 0700 (less the umask), and one that already exists is accepted with whatever mode it has.
  if (dir.has_parent_path()) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return std::unexpected(error::CliError::io(ec.message()));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(error::CliError::io(std::strerror(errno)));
  }
  return {};
}

std::expected<ipc::IpcDiscovery, error::CliError> load_discovery_file(
    const std::filesystem::path& path, error::CliError error_if_missing) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // The errno of the failed open separates a missing file, which gives the caller's chosen
    // error, from permission and other failures, which give an io error.
    if (errno == ENOENT) return std::unexpected(std::move(error_if_missing));
    return std::unexpected(error::CliError::io(std::strerror(errno)));
  }
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (file.bad()) return std::unexpected(error::CliError::io(std::strerror(errno)));
  auto record = ipc::from_text<ipc::IpcDiscovery>(bytes.str());
  if (!record) return std::unexpected(error::CliError::json(record.error()));
  return std::move(*record);
}

std::expected<void, error::CliError> check_discovery_token(const ipc::IpcDiscovery& record,
                                                           const std::filesystem::path& path) {
  // Length is checked first so its message can give both sizes; only a token within the limit is
  // then scanned for characters a header cannot hold.
  if (record.token.size() > client::max_header_value_bytes) {
    return std::unexpected(error::CliError::io(fmt::format("{}: the token is {} bytes long; at most {} can be sent",
                                                           path.string(), record.token.size(),
                                                           client::max_header_value_bytes)));
  }
  if (!client::valid_header_value(record.token)) {
    return std::unexpected(error::CliError::io(path.string() + ": the token holds characters that cannot be sent"));
  }
  return {};
}

std::expected<ipc::IpcDiscovery, error::CliError> load_daemon_discovery() {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  const auto path = *dir / "daemon-ipc.json";
  auto record = load_discovery_file(path, error::CliError::daemon_not_running());
  if (!record) return record;
  auto usable = check_discovery_token(*record, path);
  if (!usable) return std::unexpected(std::move(usable).error());
  return record;
}

}  // namespace kestrelyn::cli::discovery
