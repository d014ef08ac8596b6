/*
 * Finds the home directory from HOME, or failing that from this user's password database entry.
 */
#include "base/fs/home_directory.hpp"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace kestrelyn::base::fs {

std::optional<std::filesystem::path> home_directory() {
  const char* home = std::getenv("HOME");
  return home_directory_from(home ? std::optional<std::string_view>(home) : std::nullopt);
}

std::optional<std::filesystem::path> home_directory_from(std::optional<std::string_view> home) {
  // An empty HOME counts as unset.
  if (home && !home->empty()) return std::filesystem::path(*home);
  // No HOME: ask the user database, as the shell would.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit; 16384 bytes is used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A zero return with found null means no entry for this uid; an empty pw_dir counts as unknown.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace kestrelyn::base::fs
