/*
 * Packs a build-context directory into an in-memory tar archive with libarchive, on the blocking
 * pool when reached through the two coroutines at the end. pack_build_context or
 * create_tar_context picks the directory, and pack_context_path loads its .dockerignore and hands
 * both to Packer. Packer walks the tree depth-first through directory descriptors, using openat
 * and fstatat relative to the parent, and appends one entry per regular file or link. The archive
 * bytes collect in a std::string through append_to_string, and the shared cancellation flag is
 * polled before each directory entry.
 */
#include "core/image/build_context.hpp"

#include <cerrno>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include "core/async/blocking.hpp"

namespace kestrelyn::image::progress {

namespace {

using error::CoreError;

// The errno value is kept both as the error_code and in the message, which is prefixed by the full
// path.
CoreError io_error(const std::filesystem::path& path, int code) {
  std::error_code ec(code, std::generic_category());
  return CoreError{error::CoreErrorKind::Io, path.string() + ": " + ec.message(), std::nullopt, ec};
}

// libarchive may have no message set, and a fixed text stands in then. The error code here is
// always io_error, since libarchive's own number is not carried.
CoreError archive_error(struct archive* archive, const std::filesystem::path& path) {
  std::string text = path.string() + ": ";
  const char* message = archive_error_string(archive);
  text += message != nullptr ? message : "cannot write the archive";
  return CoreError{error::CoreErrorKind::Io, std::move(text), std::nullopt,
                   std::make_error_code(std::errc::io_error)};
}

struct ArchiveDeleter {
  void operator()(struct archive* archive) const { archive_write_free(archive); }
};
struct EntryDeleter {
  void operator()(struct archive_entry* entry) const { archive_entry_free(entry); }
};
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
// Owns one raw descriptor and closes it on destruction. Copies are deleted so two owners cannot
// both close it, and a negative value from a failed open is held but never closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// libarchive write callback. It appends every block to the std::string given as `user`
// (Packer::out_) and reports the whole size as written, so the archive grows in memory with no
// file behind it.
la_ssize_t append_to_string(struct archive*, void* user, const void* data, size_t size) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// Meant for a single pack() call, which opens the archive, sets archive_ for the helpers, walks
// from root_, and moves out_ away on success. matcher_ and cancelled_ are references and must
// outlive the Packer.
class Packer {
 public:
  Packer(std::filesystem::path root, const IgnoreMatcher& matcher, const std::atomic<bool>& cancelled)
      : root_(std::move(root)), matcher_(matcher), cancelled_(cancelled) {}

  std::expected<std::string, CoreError> pack() {
    std::unique_ptr<struct archive, ArchiveDeleter> archive(archive_write_new());
    if (!archive) return std::unexpected(CoreError::other("cannot start a tar archive"));
    archive_write_set_format_pax_restricted(archive.get());
    // No block padding of our own: the archive ends right after its two zero blocks.
    archive_write_set_bytes_per_block(archive.get(), 0);
    if (archive_write_open2(archive.get(), &out_, nullptr, &append_to_string, nullptr, nullptr) !=
        ARCHIVE_OK) {
      return std::unexpected(archive_error(archive.get(), root_));
    }
    // This raw pointer is for the helpers only. The unique_ptr above still owns the archive and
    // frees it on every early return below.
    archive_ = archive.get();
    int top = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return std::unexpected(io_error(root_, errno));
    // The root's archive path is empty, so top-level names appear unprefixed: "Dockerfile", not
    // "./Dockerfile". From here on, walk owns `top`.
    auto walked = walk(top, "");
    if (!walked) return std::unexpected(std::move(walked).error());
    // Closing writes the trailing zero blocks through the callback, so out_ is complete only after
    // this succeeds.
    if (archive_write_close(archive.get()) != ARCHIVE_OK) {
      return std::unexpected(archive_error(archive.get(), root_));
    }
    return std::move(out_);
  }

 private:
  // Walks the directory open at `dir_fd` (taken over), whose archive path is `prefix`.
  std::expected<void, CoreError> walk(int dir_fd, const std::string& prefix) {
    // fdopendir takes over the descriptor only on success. When it fails, the close below is
    // needed so the descriptor is not leaked.
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(dir_fd));
    if (!dir) {
      const int code = errno;
      ::close(dir_fd);
      return std::unexpected(io_error(root_ / prefix, code));
    }
    for (;;) {
      // Polled once per entry at every depth, so a cancel stops the walk between entries, not in
      // the middle of a file read.
      if (cancelled_.load()) return std::unexpected(CoreError::other("the build was cancelled"));
      // readdir returns null both at the end and on error. Clearing errno first tells the two
      // apart.
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return std::unexpected(io_error(root_ / prefix, errno));
        return {};
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      // A slash-joined path relative to the root, such as "src" and then "src/main.c". It is what
      // the matcher tests and what the entry is named.
      const std::string path = prefix.empty() ? name : prefix + "/" + name;
      struct stat info {};
      // AT_SYMLINK_NOFOLLOW describes a link itself, so a link to a directory is stored as a link
      // and never walked into.
      if (::fstatat(::dirfd(dir.get()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(io_error(root_ / path, errno));
      }
      const bool is_directory = S_ISDIR(info.st_mode);
      // An excluded directory is skipped whole, and its contents are never listed.
      if (!matcher_.empty() && matcher_.excluded(path, is_directory)) continue;

      // This stays a success for pipes, sockets and devices, so they are passed over silently.
      std::expected<void, CoreError> done;
      if (is_directory) {
        // O_NOFOLLOW makes the open fail if the name was swapped for a link after fstatat. The
        // recursive walk owns `child`.
        int child = ::openat(::dirfd(dir.get()), name.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) return std::unexpected(io_error(root_ / path, errno));
        done = walk(child, path);
      } else if (S_ISREG(info.st_mode)) {
        done = add_file(::dirfd(dir.get()), name, path);
      } else if (S_ISLNK(info.st_mode)) {
        done = add_link(::dirfd(dir.get()), name, path, info);
      }
      if (!done) return done;
    }
  }

  std::expected<void, CoreError> add_file(int dir_fd, const std::string& name,
                                          const std::string& path) {
    // O_NONBLOCK keeps the open from waiting if the name now refers to a FIFO; the fstat check
    // below then drops it.
    Fd file(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(io_error(root_ / path, errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(io_error(root_ / path, errno));
    // Replaced by something else since it was listed: leave it out like any special file.
    if (!S_ISREG(info.st_mode)) return {};
    // Read whole first, so the header's size is the size of what is sent even when the file
    // changes meanwhile.
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
      auto n = ::read(file.get(), buffer, sizeof buffer);
      // A read interrupted by a signal is retried rather than reported.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(io_error(root_ / path, errno));
      if (n == 0) break;
      content.append(buffer, static_cast<std::size_t>(n));
    }
    auto entry = new_entry(path, info);
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    archive_entry_set_perm(entry.get(), info.st_mode & 07777);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
    // Results of ARCHIVE_WARN and better are accepted. Only failed or fatal results stop the
    // packing.
    if (archive_write_header(archive_, entry.get()) < ARCHIVE_WARN) {
      return std::unexpected(archive_error(archive_, root_ / path));
    }
    if (!content.empty() &&
        archive_write_data(archive_, content.data(), content.size()) < 0) {
      return std::unexpected(archive_error(archive_, root_ / path));
    }
    return {};
  }

  std::expected<void, CoreError> add_link(int dir_fd, const std::string& name,
                                          const std::string& path, const struct stat& info) {
    // readlinkat adds no terminator and returns the byte count, so the string is cut to n before
    // c_str is used.
    std::string target(4096, '\0');
    auto n = ::readlinkat(dir_fd, name.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(io_error(root_ / path, errno));
    target.resize(static_cast<std::size_t>(n));
    auto entry = new_entry(path, info);
    archive_entry_set_filetype(entry.get(), AE_IFLNK);
    archive_entry_set_perm(entry.get(), 0777);
    archive_entry_copy_symlink(entry.get(), target.c_str());
    if (archive_write_header(archive_, entry.get()) < ARCHIVE_WARN) {
      return std::unexpected(archive_error(archive_, root_ / path));
    }
    return {};
  }

  std::unique_ptr<struct archive_entry, EntryDeleter> new_entry(const std::string& path,
                                                                const struct stat& info) {
    std::unique_ptr<struct archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_copy_pathname(entry.get(), path.c_str());
    // Times before the epoch are clamped to 0 and nanoseconds are dropped. Every entry's owner and
    // group are 0.
    archive_entry_set_mtime(entry.get(), info.st_mtime > 0 ? info.st_mtime : 0, 0);
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    return entry;
  }

  std::filesystem::path root_;
  const IgnoreMatcher& matcher_;
  const std::atomic<bool>& cancelled_;
  struct archive* archive_{nullptr};
  std::string out_;
};

}  // namespace

// Example: with no contextPath, "docker/app/Dockerfile" gives "docker/app", and a plain
// "Dockerfile" has an empty parent and gives ".".
std::string build_context_path(const ipc::BuildImageParams& params) {
  if (params.context_path) return *params.context_path;
  auto parent = std::filesystem::path(params.dockerfile_path).parent_path();
  if (parent.empty()) return ".";
  return parent.string();
}

std::expected<std::string, CoreError> pack_context_directory(const std::filesystem::path& directory,
                                                            const IgnoreMatcher& matcher,
                                                            const std::atomic<bool>& cancelled) {
  Packer packer(directory, matcher, cancelled);
  return packer.pack();
}

std::expected<void, CoreError> check_dockerfile_path(const std::string& path) {
  std::error_code ec;
  // The non-throwing overload is used. On failure ec is set and the status is neither a regular
  // file nor a directory, so the path falls through to the "not found" case.
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::is_regular_file(status)) return {};
  if (std::filesystem::is_directory(status)) {
    return std::unexpected(CoreError::other(path + " is a directory; give the Dockerfile's path"));
  }
  if (ec || !std::filesystem::exists(status)) return std::unexpected(CoreError::other("Dockerfile not found: " + path));
  return std::unexpected(CoreError::other(path + " is not a regular file; give the Dockerfile's path"));
}

std::expected<std::string, CoreError> pack_context_path(const std::string& context_path,
                                                        const std::atomic<bool>& cancelled) {
  std::error_code ec;
  const std::filesystem::path path(context_path);
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    return std::unexpected(CoreError::other("Context path does not exist: " + context_path));
  }
  std::filesystem::path directory = path;
  // A file path stands for its folder: "ctx/Dockerfile" packs "ctx", and "Dockerfile" packs ".".
  if (std::filesystem::is_regular_file(status)) {
    directory = path.parent_path();
    if (directory.empty()) directory = ".";
  }
  // The .dockerignore is looked up in the packed directory itself, even when the caller named a
  // file.
  auto matcher = load_dockerignore(directory / ".dockerignore");
  return pack_context_directory(directory, matcher, cancelled);
}

boost::asio::awaitable<std::expected<std::string, CoreError>> create_tar_context(
    std::string context_path, std::shared_ptr<std::atomic<bool>> cancelled) {
  // The path and the shared flag are moved into the job. The flag stays alive while the pool runs
  // the job, even if the caller drops its pointer.
  auto work = [context_path = std::move(context_path), cancelled = std::move(cancelled)]()
      -> std::expected<std::string, CoreError> { return pack_context_path(context_path, *cancelled); };
  auto packed = co_await async::run_blocking(std::move(work));
  co_return packed;
}

boost::asio::awaitable<std::expected<std::string, CoreError>> pack_build_context(
    ipc::BuildImageParams params, std::shared_ptr<std::atomic<bool>> cancelled) {
  // A non-empty remote means the engine fetches the context itself, so an empty body is returned
  // without touching the disk.
  if (!params.remote.empty()) co_return std::string();
  auto work = [params = std::move(params), cancelled = std::move(cancelled)]()
      -> std::expected<std::string, CoreError> {
    // Only a context taken from the Dockerfile's folder depends on the file being there.
    if (!params.context_path) {
      auto found = check_dockerfile_path(params.dockerfile_path);
      if (!found) return std::unexpected(std::move(found).error());
    }
    // The Dockerfile check and the packing run in the same blocking job, so no file system call
    // runs on the coroutine's thread.
    return pack_context_path(build_context_path(params), *cancelled);
  };
  auto packed = co_await async::run_blocking(std::move(work));
  co_return packed;
}

}  // namespace kestrelyn::image::progress
