#pragma once
// Tells a caller that keeps what it found at a path whether it must look again. The kernel
// reports every change to the folders a lookup of the path goes through (its own entry, the
// folders on the way, a symbolic link's target and the folders on its way), so while none was
// reported, what the path names is what it named before, and the caller skips its own look.
//
// One read of the kernel's queue per `refresh`, however many paths are watched, where a look
// at each path would cost a path walk apiece. Where the kernel cannot report (no inotify, a
// folder that cannot be watched, a network or user-space file system whose changes may come
// from elsewhere), a path never vouches and its caller looks every time, as it would without a
// watch. Mounts over a watched folder are not reported.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "base/sync/adaptive_mutex.hpp"

namespace kestrelyn::base::fs {

class PathWatch {
 public:
  PathWatch();
  ~PathWatch();
  PathWatch(const PathWatch&) = delete;
  PathWatch& operator=(const PathWatch&) = delete;

  // Reads what the kernel queued since the last refresh.
  void refresh();

  // A number that stays the same while no change that could touch `path` has been read; the
  // first call for a path starts watching it, so a caller that looks after taking the number
  // and finds it the same on a later call (after a refresh) may keep what it found. Empty
  // when the path cannot be watched: look every time.
  std::optional<std::uint64_t> version(const std::filesystem::path& path);

  struct State;

 private:
  sync::AdaptiveMutex mutex_;
  std::unique_ptr<State> state_;
};

}  // namespace kestrelyn::base::fs
