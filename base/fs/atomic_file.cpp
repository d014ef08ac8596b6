/*
 * Writes a file under an exclusive random name beside its target and only then gives it the
 * target's name, so the target is either untouched or wholly replaced. After create, write fills
 * the file, and commit, commit_without_replacing or discard ends it. The destructor calls discard,
 * so a sibling dropped at any step closes its descriptor and unlinks its temporary name; fd_ of -1
 * means nothing is left to close, done_ that nothing is left to unlink.
 */
#include "base/fs/atomic_file.hpp"

#include <cerrno>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kestrelyn::base::fs {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::expected<TemporarySibling, std::error_code> TemporarySibling::create(std::filesystem::path target, mode_t mode,
                                                                          ModeRule rule) {
  std::random_device random;
  // Sixteen tries at a fresh name; only EEXIST, a name already taken, leads to another try, and
  // any other open error ends at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto name = fmt::format(".{}.{:08x}{:08x}.tmp", target.filename().string(), random(), random());
    auto path = target.parent_path() / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(last_error());
    }
    // Built before fchmod, so a failing fchmod still has its file closed and unlinked by the
    // destructor.
    TemporarySibling sibling(std::move(target), std::move(path), fd);
    // The umask may only have taken bits away; make the mode exactly what was asked.
    if (rule == ModeRule::Exact && ::fchmod(fd, mode) != 0) return std::unexpected(last_error());
    return sibling;
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// The moved-from object gets fd -1 and done true, so its destructor neither closes nor unlinks
// what this one now owns.
TemporarySibling::TemporarySibling(TemporarySibling&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      done_(std::exchange(other.done_, true)) {}

TemporarySibling::~TemporarySibling() { discard(); }

std::expected<void, std::error_code> TemporarySibling::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // A write of zero bytes would loop forever, so it counts as an I/O error.
    if (written == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::error_code> TemporarySibling::commit() {
  // fd_ is set to -1 before close, so discard cannot close it twice; when fsync fails, close is
  // skipped and discard closes it.
  if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0) {
    auto failure = last_error();
    discard();
    return std::unexpected(failure);
  }
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    auto failure = last_error();
    discard();
    return std::unexpected(failure);
  }
  done_ = true;
  return {};
}

std::expected<void, std::error_code> TemporarySibling::commit_without_replacing() {
  // link fails with EEXIST when the target name exists, so a file already there is never replaced.
  if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0 || ::link(path_.c_str(), target_.c_str()) != 0) {
    auto failure = last_error();
    discard();
    return std::unexpected(failure);
  }
  // The target now names the file; only the temporary name is left to remove.
  discard();
  return {};
}

void TemporarySibling::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!done_) {
    ::unlink(path_.c_str());
    done_ = true;
  }
}

std::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& target,
                                                             std::string_view contents, mode_t mode) {
  auto sibling = TemporarySibling::create(target, mode, ModeRule::Exact);
  if (!sibling) return std::unexpected(sibling.error());
  auto written = sibling->write(contents);
  if (!written) return written;
  return sibling->commit();
}

}  // namespace kestrelyn::base::fs
