/*
 * Keeps the client's remembered choices in one JSON file in its data directory. load_config reads
 * and decodes the whole file, or gives an empty record when there is none. save_config encodes the
 * record pretty-printed and swaps it in through a temporary sibling. save_sticky_host chains the
 * two, so changing one field keeps the others.
 */
#include "cli/config/cli_config.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/fs/atomic_file.hpp"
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

}  // namespace

std::expected<CliConfig, CliError> load_config() {
  auto path = config_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // An absent file means nothing was saved yet, so the defaults come back. The error-code form of
  // exists also reports false when the check itself fails, and that case lands here too.
  if (!std::filesystem::exists(*path, ec)) return CliConfig{};
  std::ifstream file(*path, std::ios::binary);
  if (!file) return std::unexpected(CliError::io(std::strerror(errno)));
  std::ostringstream bytes;
  bytes << file.rdbuf();
  // A directory at the path, or a read that went bad, ends as an io error carrying the directory
  // message.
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
  // Made like any file of the user's: 0644 less the umask.
  auto sibling = base::fs::TemporarySibling::create(*path, 0644, base::fs::ModeRule::LessUmask);
  if (!sibling) return std::unexpected(CliError::io(sibling.error().message()));
  auto written = sibling->write(text);
  if (!written) return std::unexpected(CliError::io(written.error().message()));
  auto committed = sibling->commit();
  if (!committed) return std::unexpected(CliError::io(committed.error().message()));
  return {};
}

// Read, change, write: the cluster and namespace choices survive. A load failure such as
// undecodable JSON stops here rather than overwriting the file with defaults.
std::expected<void, CliError> save_sticky_host(std::string host_id) {
  auto config = load_config();
  if (!config) return std::unexpected(config.error());
  config->sticky_host = std::move(host_id);
  return save_config(*config);
}

}  // namespace kestrelyn::cli::config
