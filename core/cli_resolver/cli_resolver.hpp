#pragma once
// Finding an engine's command-line tool. The daemon is usually started by the client or the
// desktop application rather than a login shell, so PATH may lack the directories installers
// use: those are searched after it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/core_error.hpp"

namespace kestrelyn::cli_resolver {

struct CliNotFound {
  std::string name;
};

std::string describe(const CliNotFound& error);
error::CoreError to_core_error(const CliNotFound& error);

class ResolvedCli {
 public:
  // Searches PATH, then the known install directories, for an executable regular file called
  // `name`; a name holding "/" is tried as that path alone.
  static std::expected<ResolvedCli, CliNotFound> discover(std::string_view name);

  // As `discover`, with the environment's values given (for tests).
  static std::expected<ResolvedCli, CliNotFound> discover_in(
      std::string_view name, std::optional<std::string_view> path_variable,
      std::optional<std::filesystem::path> home, const std::filesystem::path& working_directory);

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ResolvedCli(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace kestrelyn::cli_resolver
