/*
 * Writes one named file out of a downloaded asset, using libarchive for gzip tar and zip, or
 * copies the asset itself. Each extractor first confirms the archive opens for reading, so an
 * unopenable path reports its errno. It then walks the entry headers in order and streams the
 * first matching entry through write_entry into install_path. libarchive failures become
 * archive_extract errors carrying the archive path and reader message, and file system failures
 * become io errors.
 */
#include "core/managed_binary/archive.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "base/text/utf8.hpp"

namespace kestrelyn::managed_binary::archive {

namespace {

// Deleter for ReadHandle, so the reader is freed on every return path.
struct ReadFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ReadHandle = std::unique_ptr<struct archive, ReadFree>;

std::error_code last_errno() { return {errno, std::generic_category()}; }

// Used when libarchive has no message to give.
std::string reader_text(struct archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unreadable archive";
}

BinaryError extract_failure(const std::filesystem::path& archive_path, std::string message) {
  return BinaryError::archive_extract(archive_path.string(), std::move(message));
}

BinaryError missing_entry(const std::filesystem::path& archive_path, std::string_view binary_name) {
  return extract_failure(archive_path, fmt::format("entry {} not found in archive", binary_name));
}

// Opens and immediately closes the file only to surface an errno such as ENOENT or EACCES before
// libarchive is involved.
std::expected<void, BinaryError> check_readable(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(BinaryError::io(last_errno()));
  ::close(fd);
  return {};
}

// Copies the current entry's data into a new file at `install_path`.
std::expected<void, BinaryError> write_entry(struct archive* a, const std::filesystem::path& archive_path,
                                             const std::filesystem::path& install_path) {
  // O_TRUNC replaces any existing file. The 0666 mode is reduced by the umask, and the entry's own
  // permission bits are not applied here.
  const int fd = ::open(install_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(BinaryError::io(last_errno()));
  char buffer[32 * 1024];
  for (;;) {
    // Reads the current entry in chunks of at most 32 KiB. 0 means the entry is done, and a
    // negative count is a reader error.
    const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      ::close(fd);
      return std::unexpected(extract_failure(archive_path, reader_text(a)));
    }
    std::size_t written = 0;
    // Loops because write may store fewer bytes than asked. EINTR retries, and a zero-byte write
    // is mapped to io_error so the loop cannot spin.
    while (written < static_cast<std::size_t>(n)) {
      const ssize_t w = ::write(fd, buffer + written, static_cast<std::size_t>(n) - written);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        auto code = w < 0 ? last_errno() : std::make_error_code(std::errc::io_error);
        ::close(fd);
        return std::unexpected(BinaryError::io(code));
      }
      written += static_cast<std::size_t>(w);
    }
  }
  // close can report a deferred write error, so its result is checked rather than ignored.
  if (::close(fd) != 0) return std::unexpected(BinaryError::io(last_errno()));
  return {};
}

// The text after the last '/': "pkg/bin/tool" gives "tool", "tool" is unchanged, and "dir/" gives
// "".
std::string_view last_component(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::expected<void, BinaryError> extract_named_binary_from_tar_gz(const std::filesystem::path& archive_path,
                                                                  std::string_view binary_name,
                                                                  const std::filesystem::path& install_path) {
  if (auto readable = check_readable(archive_path); !readable) return readable;
  ReadHandle a(archive_read_new());
  // Accepts gzip-compressed input in plain tar or GNU tar layout.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 32 * 1024) != ARCHIVE_OK) {
    return std::unexpected(extract_failure(archive_path, reader_text(a.get())));
  }
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // Statuses below ARCHIVE_WARN (failed or fatal) abort. A warning still lets the entry be
    // examined.
    if (status < ARCHIVE_WARN) return std::unexpected(extract_failure(archive_path, reader_text(a.get())));
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) return std::unexpected(extract_failure(archive_path, "entry without a path"));
    std::string_view path(raw);
    // Names ending in '/' are directories and are never written.
    if (path.ends_with('/')) continue;
    // "a/.." and ".." name no file.
    auto name = last_component(path);
    if (name == ".." || name.empty() || !base::text::is_valid_utf8(name) || name != binary_name) continue;
    // The first match ends the scan, so later entries with the same name are ignored.
    return write_entry(a.get(), archive_path, install_path);
  }
  return std::unexpected(missing_entry(archive_path, binary_name));
}

std::expected<void, BinaryError> extract_named_binary_from_zip(const std::filesystem::path& archive_path,
                                                               std::string_view binary_name,
                                                               const std::filesystem::path& install_path) {
  if (auto readable = check_readable(archive_path); !readable) return readable;
  ReadHandle a(archive_read_new());
  // The seekable zip reader works from the archive's central directory.
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 32 * 1024) != ARCHIVE_OK) {
    return std::unexpected(extract_failure(archive_path, reader_text(a.get())));
  }
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return std::unexpected(extract_failure(archive_path, reader_text(a.get())));
    // Checked before the name, so any encrypted entry met before the match fails the whole
    // extraction, even one with an unrelated name.
    if (archive_entry_is_encrypted(entry)) {
      return std::unexpected(extract_failure(archive_path, "encrypted entries are not supported"));
    }
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) return std::unexpected(extract_failure(archive_path, "entry without a name"));
    // A name ending in '/' has an empty last component, so it can only match an empty binary_name.
    if (last_component(raw) != binary_name) continue;
    return write_entry(a.get(), archive_path, install_path);
  }
  return std::unexpected(missing_entry(archive_path, binary_name));
}

std::expected<void, BinaryError> extract_to_install_path(std::string_view asset_name,
                                                         const std::filesystem::path& archive_path,
                                                         std::string_view binary_name,
                                                         const std::filesystem::path& install_path) {
  // The suffix test is case sensitive: "tool.ZIP" is copied unchanged rather than unzipped.
  if (asset_name.ends_with(".tgz") || asset_name.ends_with(".tar.gz")) {
    return extract_named_binary_from_tar_gz(archive_path, binary_name, install_path);
  }
  if (asset_name.ends_with(".zip")) return extract_named_binary_from_zip(archive_path, binary_name, install_path);
  std::error_code ec;
  // Replaces any existing file at install_path with the asset's bytes.
  std::filesystem::copy_file(archive_path, install_path, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(BinaryError::io(ec));
  return {};
}

}  // namespace kestrelyn::managed_binary::archive
