#pragma once
// Files of our own are written beside their target and renamed over it in one step, so a reader
// sees the old file or the new one and never a mixture.

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace kestrelyn::base::fs {

// How a new file gets its mode: exactly as asked (files that hold a token or secret), or as
// asked less the umask (files the user makes, such as an exported archive).
enum class ModeRule { Exact, LessUmask };

// A new file beside `target` under a fresh hidden name (".{name}.{random}.tmp"), created
// exclusively: it never opens a file or link that was there, and two writers never share one.
// It replaces the target only when committed and is removed otherwise.
class TemporarySibling {
 public:
  static std::expected<TemporarySibling, std::error_code> create(std::filesystem::path target, mode_t mode,
                                                                 ModeRule rule);

  TemporarySibling(TemporarySibling&& other) noexcept;
  TemporarySibling& operator=(TemporarySibling&&) = delete;
  TemporarySibling(const TemporarySibling&) = delete;
  ~TemporarySibling();

  const std::filesystem::path& path() const { return path_; }
  // The open file, for writers with a sink of their own (an archive library); it stays ours to
  // flush and close.
  int descriptor() const { return fd_; }

  std::expected<void, std::error_code> write(std::string_view bytes);
  // Flushes the file to disk and renames it over the target.
  std::expected<void, std::error_code> commit();
  // Flushes the file to disk and gives it the target's name only when nothing has that name: a
  // file that appeared there meanwhile is kept, and the error is file_exists.
  std::expected<void, std::error_code> commit_without_replacing();
  // Closes and removes the file; the target is left as it was.
  void discard();

 private:
  TemporarySibling(std::filesystem::path target, std::filesystem::path path, int fd)
      : target_(std::move(target)), path_(std::move(path)), fd_(fd) {}

  std::filesystem::path target_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool done_ = false;
};

// `contents` written to a temporary sibling with exactly `mode`, flushed and renamed over
// `target`. On failure the target is unchanged and no sibling is left.
std::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& target,
                                                             std::string_view contents, mode_t mode);

}  // namespace kestrelyn::base::fs
