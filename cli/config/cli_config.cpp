#include "cli/config/cli_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli/discovery/discovery.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::cli::config {

namespace {

using error::CliError;

std::expected<std::filesystem::path, CliError> config_path() {
  auto dir = discovery::app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "kestrelyn-cli.json";
}

std::expected<void, CliError> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(CliError::io(std::strerror(errno)));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

std::expected<CliConfig, CliError> load_config() {
  auto path = config_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec)) return CliConfig{};
  std::ifstream file(*path, std::ios::binary);
  if (!file) return std::unexpected(CliError::io(std::strerror(errno)));
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (file.bad() || std::filesystem::is_directory(*path, ec)) {
    return std::unexpected(CliError::io("Is a directory (os error 21)"));
  }
  auto record = ipc::from_text<CliConfig>(bytes.str());
  if (!record) return std::unexpected(CliError::json(record.error()));
  return std::move(*record);
}

std::expected<void, CliError> save_config(const CliConfig& config) {
  auto path = config_path();
  if (!path) return std::unexpected(path.error());
  auto made = discovery::ensure_data_dir(path->parent_path());
  if (!made) return std::unexpected(made.error());
  std::string text = ipc::to_pretty(config);
  auto temporary = *path;
  temporary += ".tmp-" + std::to_string(::getpid());
  // A sibling left by a crashed run that had our pid would otherwise block every save.
  ::unlink(temporary.c_str());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(CliError::io(std::strerror(errno)));
  auto written = write_all(fd, text);
  if (written && ::fsync(fd) != 0) written = std::unexpected(CliError::io(std::strerror(errno)));
  ::close(fd);
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), path->c_str()) != 0) {
    auto failure = CliError::io(std::strerror(errno));
    ::unlink(temporary.c_str());
    return std::unexpected(failure);
  }
  return {};
}

std::expected<void, CliError> save_sticky_host(std::string host_id) {
  auto config = load_config();
  if (!config) return std::unexpected(config.error());
  config->sticky_host = std::move(host_id);
  return save_config(*config);
}

}  // namespace kestrelyn::cli::config
