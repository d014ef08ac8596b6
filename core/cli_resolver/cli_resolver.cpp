#include "core/cli_resolver/cli_resolver.hpp"

#include "core/fs/home_directory.hpp"

#include <cstdlib>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace kestrelyn::cli_resolver {

namespace {

namespace fs = std::filesystem;

bool is_executable_file(const fs::path& candidate) {
  std::error_code ec;
  if (!fs::is_regular_file(candidate, ec)) return false;
  return ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

std::string describe(const CliNotFound& error) {
  return error.name +
         " CLI not found on PATH or in known install locations (/usr/local/bin, /opt/homebrew/bin, "
         "/opt/podman/bin, ~/.docker/bin)";
}

error::CoreError to_core_error(const CliNotFound& error) { return error::CoreError::other(describe(error)); }

std::expected<ResolvedCli, CliNotFound> ResolvedCli::discover(std::string_view name) {
  std::optional<std::string_view> path_variable;
  if (const char* value = std::getenv("PATH"); value != nullptr) path_variable = value;
  std::error_code ec;
  auto working_directory = fs::current_path(ec);
  if (ec) working_directory = "/";
  return discover_in(name, path_variable, kestrelyn::fs::home_directory(), working_directory);
}

std::expected<ResolvedCli, CliNotFound> ResolvedCli::discover_in(
    std::string_view name, std::optional<std::string_view> path_variable,
    std::optional<fs::path> home, const fs::path& working_directory) {
  if (name.empty()) return std::unexpected(CliNotFound{std::string(name)});
  if (name.find('/') != std::string_view::npos) {
    fs::path candidate(name);
    if (candidate.is_relative()) candidate = working_directory / candidate;
    if (is_executable_file(candidate)) return ResolvedCli(candidate);
    return std::unexpected(CliNotFound{std::string(name)});
  }

  std::vector<fs::path> directories;
  if (path_variable) {
    std::string_view rest = *path_variable;
    while (true) {
      auto colon = rest.find(':');
      auto entry = rest.substr(0, colon);
      // Only absolute entries: an empty or relative one would make the tool depend on whatever
      // directory the daemon was started in.
      if (!entry.empty() && entry.front() == '/') directories.emplace_back(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* fixed : {"/usr/local/bin", "/opt/homebrew/bin", "/opt/podman/bin"}) {
    directories.emplace_back(fixed);
  }
  if (home) directories.push_back(*home / ".docker" / "bin");

  for (const auto& directory : directories) {
    auto candidate = directory / name;
    if (is_executable_file(candidate)) return ResolvedCli(candidate);
  }
  return std::unexpected(CliNotFound{std::string(name)});
}

}  // namespace kestrelyn::cli_resolver
