/*
 * Splits a PATH value into its absolute directories and looks a program name up in them in order,
 * taking the first regular file this user may execute.
 */
#include "base/process/executable_lookup.hpp"

#include <cstdlib>
#include <system_error>

#include <unistd.h>

namespace kestrelyn::base::process {

std::vector<std::filesystem::path> absolute_path_entries(std::optional<std::string_view> path_variable) {
  std::vector<std::filesystem::path> directories;
  if (!path_variable) return directories;
  std::string_view rest = *path_variable;
  // Splits on every colon: "/usr/bin::bin:/opt" gives /usr/bin and /opt, as the empty and relative
  // entries are dropped.
  while (true) {
    auto colon = rest.find(':');
    auto entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') directories.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return directories;
}

std::vector<std::filesystem::path> path_directories() {
  const char* value = std::getenv("PATH");
  // An unset PATH yields no directories, so find_executable then finds nothing.
  if (value == nullptr) return {};
  return absolute_path_entries(std::string_view(value));
}

bool is_executable_file(const std::filesystem::path& candidate) {
  std::error_code ec;
  // is_regular_file follows links, and any error reading the entry counts as not a file.
  if (!std::filesystem::is_regular_file(candidate, ec)) return false;
  // access checks execute permission for the real user and group ids.
  return ::access(candidate.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_executable(std::string_view name,
                                                     const std::vector<std::filesystem::path>& directories) {
  for (const auto& directory : directories) {
    auto candidate = directory / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace kestrelyn::base::process
