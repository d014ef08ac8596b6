#include "base/fs/path_watch.hpp"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#endif

namespace kestrelyn::base::fs {

#if defined(__linux__)

namespace {

// Everything that can change what a name in a folder leads to, or the bytes of a file there.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                        IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// A file's bytes changed, not what its name leads to.
constexpr std::uint32_t kContentEvents = IN_MODIFY | IN_CLOSE_WRITE;
// Links followed in one lookup before giving up, as the kernel does.
constexpr int kLinkLimit = 40;

// File systems whose changes can be made by another machine or process the kernel does not
// hear from (network shares, user-space and virtual-machine file systems), or that the kernel
// fills in itself as they are read.
bool reports_every_change(const std::string& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE, virtiofs among them
    case 0x01021997:  // 9P
    case 0x5346414F:  // AFS
    case 0x00C36400:  // Ceph
    case 0x73757245:  // Coda
    case 0x9FA0:      // proc
    case 0x62656572:  // sysfs
      return false;
    default:
      return true;
  }
}

std::deque<std::string> components(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    auto end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::string join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string parent_of(const std::string& folder) {
  auto slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : folder.substr(0, slash);
}

}  // namespace

struct PathWatch::State {
  struct Watched {
    // Each lookup of a name in a watched folder the path's resolution made.
    std::set<std::pair<int, std::string>> lookups;
    // Every folder the resolution went through, looked up in or not (".." leaves one).
    std::set<int> folders;
    std::uint64_t version = 0;
    bool stale = true;        // walk it again before vouching
    bool watchable = true;    // false: a folder on its way cannot be watched
  };

  int fd = -1;
  std::map<std::string, int> folder_watch;  // resolved folder -> watch descriptor
  std::map<std::string, Watched> paths;

  ~State() {
    if (fd >= 0) ::close(fd);
  }

  std::optional<int> watch_folder(const std::string& folder) {
    if (auto found = folder_watch.find(folder); found != folder_watch.end()) return found->second;
    if (!reports_every_change(folder)) return std::nullopt;
    int wd = ::inotify_add_watch(fd, folder.c_str(), kFolderEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) return std::nullopt;
    folder_watch.emplace(folder, wd);
    return wd;
  }

  // Resolves `path` as the kernel would, name by name, watching each folder before looking a
  // name up in it: a change after the look is then always reported. False when a folder on
  // the way cannot be watched.
  bool walk(const std::string& path, Watched& watched) {
    watched.lookups.clear();
    watched.folders.clear();
    auto pending = components(path);
    std::string current(1, '/');
    int links = 0;
    while (!pending.empty()) {
      auto name = std::move(pending.front());
      pending.pop_front();
      if (name == ".") continue;
      auto wd = watch_folder(current);
      if (!wd) return false;
      watched.folders.insert(*wd);
      if (name == "..") {
        current = parent_of(current);
        continue;
      }
      watched.lookups.emplace(*wd, name);
      auto next = join(current, name);
      struct stat info {};
      // Absent or out of reach: its creation, or a change of the folder's own rights, is
      // reported on the folder just watched.
      if (::lstat(next.c_str(), &info) != 0) return true;
      if (S_ISLNK(info.st_mode)) {
        if (++links > kLinkLimit) return true;
        std::string target(PATH_MAX, '\0');
        auto length = ::readlink(next.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return false;
        target.resize(static_cast<std::size_t>(length));
        auto parts = components(target);
        pending.insert(pending.begin(), parts.begin(), parts.end());
        if (target.starts_with('/')) current.assign(1, '/');
        continue;
      }
      if (pending.empty()) return true;
      if (!S_ISDIR(info.st_mode)) return true;
      current = std::move(next);
    }
    return true;
  }

  void touch(Watched& watched, bool contents_only) {
    ++watched.version;
    if (!contents_only) watched.stale = true;
  }

  void forget_folder(int wd) {
    std::erase_if(folder_watch, [wd](const auto& entry) { return entry.second == wd; });
  }

  void take(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      for (auto& [path, watched] : paths) touch(watched, false);
      return;
    }
    bool gone = (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
    if (gone) forget_folder(event.wd);
    if (gone || event.len == 0) {
      for (auto& [path, watched] : paths) {
        if (watched.folders.contains(event.wd)) touch(watched, false);
      }
      return;
    }
    std::pair<int, std::string> lookup{event.wd, std::string(event.name)};
    bool contents_only = (event.mask & ~static_cast<std::uint32_t>(kContentEvents)) == 0;
    for (auto& [path, watched] : paths) {
      if (watched.lookups.contains(lookup)) touch(watched, contents_only);
    }
  }

  void refresh() {
    if (fd < 0) return;
    alignas(inotify_event) char buffer[64 * 1024];
    while (true) {
      auto got = ::read(fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return;
        // A queue that cannot be read says nothing: nothing vouches until it can.
        for (auto& [path, watched] : paths) touch(watched, false);
        return;
      }
      std::size_t at = 0;
      while (at + sizeof(inotify_event) <= static_cast<std::size_t>(got)) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        take(*event);
        at += sizeof(inotify_event) + event->len;
      }
      // A read that left room for another event emptied the queue as it stood.
      if (static_cast<std::size_t>(got) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer) return;
    }
  }

  std::optional<std::uint64_t> version(const std::filesystem::path& path) {
    if (fd < 0) return std::nullopt;
    // Asked for on every call, with absolute paths: those are looked up as they are.
    std::filesystem::path made_absolute;
    if (!path.is_absolute()) {
      std::error_code ec;
      made_absolute = std::filesystem::absolute(path, ec);
      if (ec) return std::nullopt;
    }
    const std::string& key = made_absolute.empty() ? path.native() : made_absolute.native();
    auto& watched = paths.try_emplace(key).first->second;
    if (!watched.watchable) return std::nullopt;
    if (watched.stale) {
      if (!walk(key, watched)) {
        watched.watchable = false;
        return std::nullopt;
      }
      watched.stale = false;
    }
    return watched.version;
  }
};

PathWatch::PathWatch() : state_(std::make_unique<State>()) {
  state_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

#else

struct PathWatch::State {
  void refresh() {}
  std::optional<std::uint64_t> version(const std::filesystem::path&) { return std::nullopt; }
};

PathWatch::PathWatch() : state_(std::make_unique<State>()) {}

#endif

PathWatch::~PathWatch() = default;

void PathWatch::refresh() {
  std::lock_guard lock(mutex_);
  state_->refresh();
}

std::optional<std::uint64_t> PathWatch::version(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  return state_->version(path);
}

}  // namespace kestrelyn::base::fs
