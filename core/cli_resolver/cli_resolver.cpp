/*
 * Resolves a CLI name to an executable file. A name holding a slash is taken as a path; any other
 * name is searched for in PATH's entries, then in fixed install directories, then in the home
 * directory's .docker/bin.
 */
#include "core/cli_resolver/cli_resolver.hpp"

#include <cstdlib>
#include <system_error>

#include "base/fs/home_directory.hpp"
#include "base/process/executable_lookup.hpp"

namespace kestrelyn::cli_resolver {

namespace fs = std::filesystem;
using base::process::is_executable_file;

std::string describe(const CliNotFound& error) {
  return error.name +
         " CLI not found on PATH or in known install locations (/usr/local/bin, /opt/homebrew/bin, "
         "/opt/podman/bin, ~/.docker/bin)";
}

error::CoreError to_core_error(const CliNotFound& error) { return error::CoreError::other(describe(error)); }

std::expected<ResolvedCli, CliNotFound> ResolvedCli::discover(std::string_view name) {
  std::optional<std::string_view> path_variable;
  // An unset PATH stays nullopt. A current directory that can't be read falls back to "/".
  if (const char* value = std::getenv("PATH"); value != nullptr) path_variable = value;
  std::error_code ec;
  auto working_directory = fs::current_path(ec);
  if (ec) working_directory = "/";
  return discover_in(name, path_variable, kestrelyn::base::fs::home_directory(), working_directory);
}

std::expected<ResolvedCli, CliNotFound> ResolvedCli::discover_in(
    std::string_view name, std::optional<std::string_view> path_variable,
    std::optional<fs::path> home, const fs::path& working_directory) {
  // An empty name is never searched for and is reported as not found.
  if (name.empty()) return std::unexpected(CliNotFound{std::string(name)});
  if (name.find('/') != std::string_view::npos) {
    fs::path candidate(name);
    // A relative path such as "bin/docker" is joined to working_directory, and no directory search
    // is made for it.
    if (candidate.is_relative()) candidate = working_directory / candidate;
    if (is_executable_file(candidate)) return ResolvedCli(candidate);
    return std::unexpected(CliNotFound{std::string(name)});
  }

  auto directories = base::process::absolute_path_entries(path_variable);
  // The fixed directories come after PATH's entries, and ~/.docker/bin comes last, only when a
  // home directory is known.
  for (const char* fixed : {"/usr/local/bin", "/opt/homebrew/bin", "/opt/podman/bin"}) {
    directories.emplace_back(fixed);
  }
  if (home) directories.push_back(*home / ".docker" / "bin");

  if (auto found = base::process::find_executable(name, directories)) return ResolvedCli(*found);
  return std::unexpected(CliNotFound{std::string(name)});
}

}  // namespace kestrelyn::cli_resolver
