/*
 * Streams a staged backup work directory into a gzip-compressed GNU tar written to a caller's
 * descriptor. libarchive hands each block it produces to write_output, which pushes it through the
 * gzip Writer, then the ProgressWriter byte counter, then the FdSink on the descriptor. Any error
 * from that chain is kept in Output::failure so write_failure can report it instead of
 * libarchive's generic text. append_path stats each source and dispatches to append_file or
 * append_directory, which recurses back through append_path for every child. pack_backup_archive
 * appends the fixed members and then the optional folders, checking cancellation between them, and
 * closes tar before finishing gzip.
 */
#include "core/backup/pack.hpp"

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/backup/gzip.hpp"

namespace kestrelyn::backup::pack {

using error::CoreError;
using gzip::errno_error;
using gzip::io_text;

namespace {

// Read buffer size for file copies; each read of up to 64 KiB becomes one archive_write_data call.
constexpr std::size_t kCopyChunk = 64 * 1024;

// Members are initialised in declaration order, and each later one is built over the one before
// it: compressed over counted, counted over file. So the field order here must not change.
struct Output {
  Output(int descriptor, progress::ProgressSender sender, async::CancellationToken token, std::uint64_t initial)
      : fd(descriptor), file(descriptor), counted(file, std::move(sender), std::move(token), initial), compressed(counted) {}
  int fd;
  gzip::FdSink file;
  progress::ProgressWriter counted;
  gzip::Writer compressed;
  // Set by write_output when the chain rejects a write, so the caller gets the original CoreError
  // rather than libarchive's copy of its text.
  std::optional<CoreError> failure;
};

// libarchive's write callback. It returns the full length on success, or -1 after recording the
// error both in Output and on the archive handle as EIO.
la_ssize_t write_output(struct archive* a, void* data, const void* buffer, size_t length) {
  auto* out = static_cast<Output*>(data);
  auto written = out->compressed.write(std::string_view(static_cast<const char*>(buffer), length));
  if (!written) {
    out->failure = written.error();
    archive_set_error(a, EIO, "%s", written.error().text.c_str());
    return -1;
  }
  return static_cast<la_ssize_t>(length);
}

struct WriteFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

// Prefers the error captured by write_output; otherwise uses libarchive's message, with a fixed
// text when the handle has none.
CoreError write_failure(struct archive* a, const Output& out) {
  if (out.failure) return *out.failure;
  const char* text = archive_error_string(a);
  return io_text(text ? text : "tar writer failed");
}

std::expected<void, CoreError> append_path(struct archive* a, Output& out, const std::filesystem::path& source,
                                           const std::string& name);

// Writes the header from the stat taken by append_path, then copies the contents in kCopyChunk
// reads until end of file.
std::expected<void, CoreError> append_file(struct archive* a, Output& out, const std::filesystem::path& source,
                                           const std::string& name, const struct stat& info) {
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_error(errno));
  // Closes the descriptor on every return path, including header and read failures.
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_copy_stat(entry.get(), &info);
  archive_entry_set_pathname(entry.get(), name.c_str());
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return std::unexpected(write_failure(a, out));
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    auto n = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is retried instead of failing the backup.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_error(errno));
    if (n == 0) break;
    if (archive_write_data(a, buffer.data(), static_cast<size_t>(n)) < 0) {
      return std::unexpected(write_failure(a, out));
    }
  }
  return {};
}

// Writes the directory's own entry, then each child under name + child: a folder "volumes/"
// holding a file "a" yields "volumes/" followed by "volumes/a".
std::expected<void, CoreError> append_directory(struct archive* a, Output& out, const std::filesystem::path& source,
                                                std::string name, const struct stat& info) {
  // Tar directory entries carry a trailing slash; the check keeps an already slashed name such as
  // "volumes/" from becoming "volumes//".
  if (name.back() != '/') name.push_back('/');
  std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_copy_stat(entry.get(), &info);
  archive_entry_set_pathname(entry.get(), name.c_str());
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return std::unexpected(write_failure(a, out));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(source.c_str()), &::closedir);
  if (!dir) return std::unexpected(errno_error(errno));
  // The file system's own listing order.
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, so errno is cleared first and checked
  // after the loop to tell them apart.
  errno = 0;
  while (auto* item = ::readdir(dir.get())) {
    std::string child = item->d_name;
    if (child != "." && child != "..") names.push_back(std::move(child));
  }
  if (errno != 0) return std::unexpected(errno_error(errno));
  // A failing child stops the walk, and its error is returned unchanged up every level.
  for (const auto& child : names) {
    auto appended = append_path(a, out, source / child, name + child);
    if (!appended) return appended;
  }
  return {};
}

std::expected<void, CoreError> append_path(struct archive* a, Output& out, const std::filesystem::path& source,
                                           const std::string& name) {
  struct stat info{};
  // Links are stored as what they point to.
  if (::stat(source.c_str(), &info) != 0) return std::unexpected(errno_error(errno));
  // Anything that is not a directory goes through append_file.
  if (S_ISDIR(info.st_mode)) return append_directory(a, out, source, name, info);
  return append_file(a, out, source, name, info);
}

// True when the path exists, following links; a missing folder just leaves that section out of the
// archive.
bool staged(const std::filesystem::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::expected<void, CoreError> pack_backup_archive(int fd, const std::filesystem::path& work_dir,
                                                   progress::ProgressSender sender, async::CancellationToken token,
                                                   std::uint64_t initial_count) {
  // initial_count is the counter's starting value; the first progress report comes at the next 1
  // MiB boundary above it.
  Output out(fd, std::move(sender), token, initial_count);
  std::unique_ptr<struct archive, WriteFree> a(archive_write_new());
  if (!a) return std::unexpected(io_text("tar writer could not start"));
  archive_write_set_format_gnutar(a.get());
  // &out is the callback data for write_output, so out must outlive the handle; a is declared
  // after out and is therefore destroyed first.
  if (archive_write_open(a.get(), &out, nullptr, &write_output, nullptr) != ARCHIVE_OK) {
    return std::unexpected(write_failure(a.get(), out));
  }
  const auto cancelled = [&]() -> std::expected<void, CoreError> {
    return progress::check_cancelled(token, "Backup cancelled");
  };
  for (const char* member : {"manifest.json", "config.json", "image.tar"}) {
    // manifest.json is written without a check, so cancellation is first seen before config.json
    // and again before image.tar.
    if (std::string_view(member) != "manifest.json") {
      auto checked = cancelled();
      if (!checked) return checked;
    }
    auto appended = append_path(a.get(), out, work_dir / member, member);
    if (!appended) return appended;
  }
  // One more check after image.tar, the last fixed member, before any optional folder.
  auto checked = cancelled();
  if (!checked) return checked;
  for (const char* folder : {"volumes", "bind_mounts"}) {
    if (!staged(work_dir / folder)) continue;
    // The name already ends in a slash, so append_directory adds none.
    auto appended = append_path(a.get(), out, work_dir / folder, std::string(folder) + "/");
    if (!appended) return appended;
    checked = cancelled();
    if (!checked) return checked;
  }
  // Closing tar flushes its trailing blocks through write_output; only then is gzip finished, so
  // the gzip trailer follows all tar data.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return std::unexpected(write_failure(a.get(), out));
  return out.compressed.finish();
}

}  // namespace kestrelyn::backup::pack
