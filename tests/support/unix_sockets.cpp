/*
 * Counts the Unix sockets that process pid holds. It reads the inode column of
 * /proc/<pid>/net/unix, then keeps each descriptor under /proc/<pid>/fd whose link names one of
 * those inodes.
 */
#include "tests/support/unix_sockets.hpp"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace kestrelyn::test {

std::size_t unix_sockets_of(int pid) {
  std::set<std::string> unix_inodes;
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/unix");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string skip, inode;
    // The inode is the seventh field, after six skipped fields.
    for (int i = 0; i < 6; ++i) fields >> skip;
    fields >> inode;
    unix_inodes.insert(inode);
  }
  std::size_t count = 0;
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = ::opendir(fd_dir.c_str())) {
    while (auto* entry = ::readdir(dir)) {
      char target[128];
      const auto path = fd_dir + "/" + entry->d_name;
      const auto length = ::readlink(path.c_str(), target, sizeof target - 1);
      // Entries such as "." and ".." are not links, so readlink fails and they are skipped.
      if (length <= 0) continue;
      const std::string_view link(target, static_cast<std::size_t>(length));
      if (!link.starts_with("socket:[")) continue;
      // From "socket:[12345]", substr(8, size - 9) leaves "12345".
      if (unix_inodes.count(std::string(link.substr(8, link.size() - 9))) != 0) ++count;
    }
    ::closedir(dir);
  }
  return count;
}

}  // namespace kestrelyn::test
