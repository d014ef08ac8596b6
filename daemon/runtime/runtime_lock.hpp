#pragma once
// At most one daemon serves a data directory. The lock file holds the owner's process id for
// people to read, but what decides is an advisory lock held on it for the daemon's whole life:
// the kernel drops it when the daemon dies, however it dies, so a lock left by a crash is never
// mistaken for a live daemon (not even when its pid has been reused) and two daemons can never
// both hold it.

#include <expected>
#include <filesystem>

#include "daemon/runtime/run_error.hpp"

namespace kestrelyn::runtime {

class RuntimeLock {
 public:
  RuntimeLock(RuntimeLock&& other) noexcept;
  RuntimeLock& operator=(RuntimeLock&& other) noexcept;
  RuntimeLock(const RuntimeLock&) = delete;
  RuntimeLock& operator=(const RuntimeLock&) = delete;
  // Removes the lock file (when it is still ours), then lets the lock go.
  ~RuntimeLock();

  void release();

 private:
  friend std::expected<RuntimeLock, RunError> acquire_runtime_lock(
      const std::filesystem::path& lock_path);
  RuntimeLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::filesystem::path path_;
  int fd_ = -1;
};

// Takes the lock at `lock_path` or fails with "kestrelyn daemon already running" while another
// daemon holds it. A lock file left by a daemon that did not shut down in order is taken over,
// and the discovery file it left beside it is removed.
std::expected<RuntimeLock, RunError> acquire_runtime_lock(const std::filesystem::path& lock_path);

}  // namespace kestrelyn::runtime
