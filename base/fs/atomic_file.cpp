#include "base/fs/atomic_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrelyn::base::fs {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<void, std::error_code> write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::error_code> write_new_file(const std::filesystem::path& path,
                                                    std::string_view contents, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(last_error());
  // The umask may only have taken bits away; make the mode exactly what was asked.
  std::expected<void, std::error_code> result;
  if (::fchmod(fd, mode) != 0) {
    result = std::unexpected(last_error());
  } else {
    result = write_all(fd, contents);
    if (result && ::fsync(fd) != 0) result = std::unexpected(last_error());
  }
  if (::close(fd) != 0 && result) result = std::unexpected(last_error());
  return result;
}

}  // namespace

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  auto sibling = target;
  sibling += ".tmp";
  return sibling;
}

std::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& target,
                                                             std::string_view contents,
                                                             mode_t mode) {
  auto temporary = temporary_sibling(target);
  // A sibling left by a crashed writer (or a link planted in its place) is removed, never
  // written through.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  auto written = write_new_file(temporary, contents, mode);
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    auto failure = last_error();
    ::unlink(temporary.c_str());
    return std::unexpected(failure);
  }
  return {};
}

}  // namespace kestrelyn::base::fs
