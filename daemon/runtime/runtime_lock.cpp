#include "daemon/runtime/runtime_lock.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs/private_directory.hpp"

namespace kestrelyn::runtime {

namespace {

// Each turn loses only to a daemon that released the file between our open and our lock; a
// handful of turns in a row means something keeps replacing it.
constexpr int max_attempts = 8;

std::string os_text(int error) { return std::error_code(error, std::generic_category()).message(); }

RunError acquire_failure(const std::filesystem::path& path, int error) {
  return caused_by("failed to acquire runtime lock " + path.string(), os_text(error));
}

bool same_file(int fd, const std::filesystem::path& path) {
  struct stat held {}, named {};
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool write_pid(int fd) {
  std::string text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0) return false;
  return ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
         ::fsync(fd) == 0;
}

}  // namespace

RuntimeLock::RuntimeLock(RuntimeLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

RuntimeLock& RuntimeLock::operator=(RuntimeLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RuntimeLock::~RuntimeLock() { release(); }

void RuntimeLock::release() {
  if (fd_ < 0) return;
  // Removed while still locked, so nobody can take over a file that is about to vanish; and
  // only when it is still our file, so a daemon that replaced it keeps its own.
  if (same_file(fd_, path_)) ::unlink(path_.c_str());
  ::close(std::exchange(fd_, -1));
}

std::expected<RuntimeLock, RunError> acquire_runtime_lock(const std::filesystem::path& lock_path) {
  if (auto parent = lock_path.parent_path(); !parent.empty()) {
    if (auto created = base::fs::create_private_directories(parent); !created)
      return std::unexpected(caused_by("failed to create runtime lock parent " + parent.string(),
                                       created.error().message()));
  }
  for (int attempt = 0; attempt < max_attempts; ++attempt) {
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(acquire_failure(lock_path, errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return std::unexpected(RunError{"kestrelyn daemon already running", {}});
      return std::unexpected(acquire_failure(lock_path, error));
    }
    // The daemon we waited on may have removed this very file before letting go of it; a lock
    // on a file no longer at the path guards nothing.
    if (!same_file(fd, lock_path)) {
      ::close(fd);
      continue;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
      // Content under a lock nobody held: its daemon ended without shutting down in order, and
      // its discovery file names a port nobody serves any more.
      if (auto parent = lock_path.parent_path(); !parent.empty())
        ::unlink((parent / "daemon-ipc.json").c_str());
    }
    if (::fchmod(fd, 0600) != 0 || !write_pid(fd)) {
      int error = errno;
      RuntimeLock held(lock_path, fd);
      return std::unexpected(acquire_failure(lock_path, error));
    }
    return RuntimeLock(lock_path, fd);
  }
  return std::unexpected(caused_by("failed to acquire runtime lock " + lock_path.string(),
                                   "the lock file was replaced on every attempt"));
}

}  // namespace kestrelyn::runtime
