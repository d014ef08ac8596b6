/*
 * Creates each missing component of a path in turn with mode 0700, accepting components that
 * already are directories.
 */
#include "base/fs/private_directory.hpp"

#include <cerrno>

#include <sys/stat.h>

namespace kestrelyn::base::fs {

std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& path) {
  if (path.empty()) return {};
  std::filesystem::path partial;
  // lexically_normal turns "a/./b/../c" into "a/c", so only real components are made.
  for (const auto& part : path.lexically_normal()) {
    partial /= part;
    // The root and the empty part a trailing slash leaves need no mkdir.
    if (part.empty() || part == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    int failure = errno;
    struct stat existing {};
    if (failure == EEXIST && ::stat(partial.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
      continue;
    // A non-directory in the way reports ENOTDIR rather than EEXIST.
    if (failure == EEXIST) failure = ENOTDIR;
    return std::unexpected(std::error_code(failure, std::generic_category()));
  }
  return {};
}

}  // namespace kestrelyn::base::fs
