/*
 * Reads and unpacks backup archives with libarchive, limited to the tar and GNU tar formats. Every
 * entry point opens the file itself, wraps it in a Source and gives libarchive read_source as its
 * only read callback; backup archives go through a gzip::Reader decoder, while the image export is
 * read as plain tar. Failures from the decoder or from read() are kept in the Source so
 * archive_failure can report them instead of libarchive's generic text. Member bodies are either
 * read fully as UTF-8 text, skipped, or streamed to disk during extraction, and each descriptor
 * closes when its Fd leaves scope.
 */
#include "core/backup/archive.hpp"

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/backup/gzip.hpp"
#include "base/text/utf8.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::backup::archive {

using error::CoreError;
using gzip::errno_error;
using gzip::io_text;

namespace {

// Size of the buffer each read_source call fills, 32 KiB, whether from the decoder or straight
// from the file.
constexpr std::size_t kReadBuffer = 32 * 1024;

// Deleter that lets a unique_ptr release a libarchive reader with archive_read_free, so every
// early return in the readers frees it.
struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ReadHandle = std::unique_ptr<struct archive, ArchiveFree>;

// Owns one descriptor and closes it on scope exit when it is non-negative; copying is deleted so
// it is closed exactly once. A failed open stores -1, which callers test through get().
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

// What the tar reader pulls from: the decoded first gzip member, or the file itself.
struct Source {
  // Descriptor read directly when no decoder is set.
  int fd{-1};
  // When set, read_source takes decoded bytes from it instead of from the descriptor.
  std::unique_ptr<gzip::Reader> decoder;
  // Reused for every read; libarchive receives a pointer into it, valid until the next callback.
  std::vector<char> buffer = std::vector<char>(kReadBuffer);
  // The underlying read or decode error, kept so archive_failure reports it instead of
  // libarchive's own text.
  std::optional<CoreError> failure;
};

// libarchive read callback: fills source->buffer once and points *out at it, returning the byte
// count, 0 at end of input, or -1 after recording the error both in the Source and on the archive
// handle.
la_ssize_t read_source(struct archive* a, void* data, const void** out) {
  auto* source = static_cast<Source*>(data);
  std::size_t got = 0;
  if (source->decoder) {
    auto decoded = source->decoder->read(source->buffer.data(), source->buffer.size());
    if (!decoded) {
      source->failure = decoded.error();
      archive_set_error(a, EIO, "%s", decoded.error().text.c_str());
      return -1;
    }
    got = *decoded;
  } else {
    ssize_t n;
    // Reads interrupted by a signal are retried, so EINTR never surfaces as a failure.
    do {
      n = ::read(source->fd, source->buffer.data(), source->buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      source->failure = errno_error(errno);
      archive_set_error(a, errno, "read failed");
      return -1;
    }
    got = static_cast<std::size_t>(n);
  }
  *out = source->buffer.data();
  return static_cast<la_ssize_t>(got);
}

// Prefers the stored source error; otherwise uses libarchive's message, or a fixed damaged-archive
// text when libarchive has none.
CoreError archive_failure(struct archive* a, const Source& source) {
  if (source.failure) return *source.failure;
  const char* text = archive_error_string(a);
  return io_text(text ? text : "tar archive is damaged");
}

// Only tar and GNU tar are enabled, with no compression filter, so gzip must already be undone by
// the Source decoder. No open or close callback is given, leaving the descriptor to the caller's
// Fd.
std::expected<ReadHandle, CoreError> open_tar(Source& source) {
  ReadHandle a(archive_read_new());
  if (!a) return std::unexpected(io_text("tar reader could not start"));
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  if (archive_read_open(a.get(), &source, nullptr, &read_source, nullptr) != ARCHIVE_OK) {
    return std::unexpected(archive_failure(a.get(), source));
  }
  return a;
}

// Reads the current member's body in 16 KiB pieces until archive_read_data returns 0. The text
// counts as valid UTF-8 exactly when the lossy conversion leaves it unchanged.
std::expected<std::string, CoreError> read_member_text(struct archive* a, const Source& source) {
  std::string text;
  char buffer[16 * 1024];
  for (;;) {
    auto n = archive_read_data(a, buffer, sizeof buffer);
    if (n < 0) return std::unexpected(archive_failure(a, source));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (base::text::utf8_lossy(text) != text) return std::unexpected(io_text("member is not valid UTF-8"));
  return text;
}

// "manifest.json" compared component by component: "a//b" equals "a/b", a trailing slash is
// ignored, "./manifest.json" is another name.
bool is_top_manifest(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  // Trailing slashes are stripped first, keeping at least one character, so "manifest.json/"
  // matches as well; any prefix makes it a different name.
  return name == "manifest.json";
}

// A member name the extraction may write: relative, no ".." component.
bool is_contained(std::string_view name) {
  // Empty and absolute names are refused outright.
  if (name.empty() || name.front() == '/') return false;
  std::size_t start = 0;
  // Walks each slash-separated component, including an empty one after a trailing slash, and
  // refuses only an exact "..": "a/../b" fails, while "a..b/c" and "a/./b" pass. For "a/b" the
  // components are "a" then "b"; start then becomes 4, past size 3, and the loop ends.
  while (start <= name.size()) {
    auto end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Writes the range through an FdSink over the caller's descriptor, which stays owned by the
// caller's Fd.
std::expected<void, CoreError> write_all(int fd, const char* data, std::size_t size) {
  gzip::FdSink sink(fd);
  return sink.write(std::string_view(data, size));
}

}  // namespace

std::expected<void, CoreError> validate_absolute_path(std::string_view path, std::string_view field) {
  // Only a leading '/' is checked; the path is neither normalised nor tested for existence.
  if (!path.empty() && path.front() == '/') return {};
  return std::unexpected(CoreError::invalid_param(fmt::format("{} must be an absolute path", field)));
}

std::expected<void, CoreError> check_format_version(std::uint32_t version) {
  // Versions up to and including this build's format version pass; anything newer is refused.
  if (version <= types::kArchiveFormatVersion) return {};
  return std::unexpected(
      CoreError::invalid_param(fmt::format("backup format version {} is not supported", version)));
}

std::expected<types::ArchiveBackupManifest, std::string> parse_manifest(std::string_view text) {
  // Returns the codec's error text for a malformed manifest; callers prefix it with the member
  // name.
  return ipc::from_text<types::ArchiveBackupManifest>(text);
}

// The path must be absolute. The file is read through the gzip decoder in one pass over the tar:
// config.json and manifest.json are parsed from their bodies, every other member is skipped, and
// every member name is collected.
std::expected<ReadBackupArchive, CoreError> read_backup_archive(const std::string& path) {
  auto absolute = validate_absolute_path(path, "archivePath");
  if (!absolute) return std::unexpected(absolute.error());
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(errno_error(errno));
  Source source;
  source.fd = file.get();
  source.decoder = std::make_unique<gzip::Reader>(file.get());
  auto opened = open_tar(source);
  if (!opened) return std::unexpected(opened.error());
  auto* a = opened->get();

  std::optional<types::ArchiveBackupManifest> manifest;
  std::optional<types::BackupConfig> config;
  std::set<std::string> entries;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    // ARCHIVE_WARN and better are accepted; only errors and fatal states stop the read.
    if (status < ARCHIVE_WARN) return std::unexpected(archive_failure(a, source));
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) return std::unexpected(io_text("member name cannot be decoded"));
    // Names that are not valid UTF-8 are kept in their lossy form, both in entries and in the
    // comparisons below.
    std::string name = base::text::utf8_lossy(raw);
    entries.insert(name);
    // Only these exact top-level names count, and a later member with the same name replaces the
    // earlier parse.
    if (name == "config.json" || name == "manifest.json") {
      auto text = read_member_text(a, source);
      if (!text) return std::unexpected(text.error());
      if (name == "config.json") {
        auto parsed = ipc::from_text<types::BackupConfig>(*text);
        if (!parsed) return std::unexpected(CoreError::invalid_param("invalid config.json: " + parsed.error()));
        config = std::move(*parsed);
      } else {
        auto parsed = parse_manifest(*text);
        if (!parsed) return std::unexpected(CoreError::invalid_param("invalid manifest.json: " + parsed.error()));
        manifest = std::move(*parsed);
      }
    } else if (archive_read_data_skip(a) != ARCHIVE_OK) {
      return std::unexpected(archive_failure(a, source));
    }
  }
  // Both members are required; the manifest is checked first, so an archive missing both reports
  // the manifest.
  if (!manifest) return std::unexpected(CoreError::invalid_param("invalid backup: missing manifest.json"));
  if (!config) return std::unexpected(CoreError::invalid_param("invalid backup: missing config.json"));
  return ReadBackupArchive{std::move(*manifest), std::move(*config), std::move(entries)};
}

// Takes the manifest by value and moves its strings field by field into the wire type, converting
// volume and bind-mount rows in order.
ipc::BackupManifest archive_manifest_to_ipc(types::ArchiveBackupManifest manifest) {
  ipc::BackupManifest wire;
  wire.version = manifest.version;
  wire.kestrelyn_version = std::move(manifest.kestrelyn_version);
  wire.created_at = std::move(manifest.created_at);
  wire.container_name = std::move(manifest.container_name);
  wire.container_id = std::move(manifest.container_id);
  wire.image = std::move(manifest.image);
  wire.paused_during_backup = manifest.paused_during_backup;
  for (auto& volume : manifest.volumes) {
    wire.volumes.push_back({std::move(volume.name), std::move(volume.status), volume.size_bytes});
  }
  for (auto& row : manifest.bind_mounts) {
    wire.bind_mounts.push_back({row.index, std::move(row.host_path), std::move(row.container_path),
                                row.read_only, row.kind, row.included, row.size_bytes,
                                std::move(row.status)});
  }
  return wire;
}

// Reads the image export as plain tar with no decoder, stopping at the first member
// is_top_manifest accepts; members after it are never read.
std::expected<std::set<std::string>, CoreError> read_image_import_refs(const std::filesystem::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(errno_error(errno));
  Source source;
  source.fd = file.get();
  auto opened = open_tar(source);
  if (!opened) return std::unexpected(opened.error());
  auto* a = opened->get();
  std::optional<std::string> text;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return std::unexpected(archive_failure(a, source));
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) return std::unexpected(io_text("member name cannot be decoded"));
    if (!is_top_manifest(raw)) continue;
    auto read = read_member_text(a, source);
    if (!read) return std::unexpected(read.error());
    text = std::move(*read);
    break;
  }
  // An export without a top-level manifest.json is refused.
  if (!text) return std::unexpected(CoreError::invalid_param("invalid image.tar: missing manifest.json"));

  std::set<std::string> refs;
  ipc::Json parsed;
  try {
    // Parse exceptions are caught and become invalid_param carrying the parser's message.
    parsed = ipc::Json::parse(*text);
  } catch (const ipc::Json::exception& failure) {
    return std::unexpected(CoreError::invalid_param(std::string("invalid image.tar manifest.json: ") + failure.what()));
  }
  // Builds the shared invalid_param error for every structural refusal below.
  auto refuse = [](std::string why) {
    return std::unexpected(CoreError::invalid_param("invalid image.tar manifest.json: " + why));
  };
  // The manifest must be an array of objects; RepoTags and Config are each optional per entry.
  if (!parsed.is_array()) return refuse("expected an array of image entries");
  for (const auto& element : parsed) {
    if (!element.is_object()) return refuse("expected an image entry object");
    auto tags = element.find("RepoTags");
    if (tags != element.end()) {
      if (!tags->is_array()) return refuse("RepoTags must be an array of strings");
      for (const auto& tag : *tags) {
        if (!tag.is_string()) return refuse("RepoTags must be an array of strings");
        const auto& value = tag.get_ref<const std::string&>();
        // Empty tags and the untagged placeholder are dropped, and repeated tags collapse in the
        // set.
        if (!value.empty() && value != "<none>:<none>") refs.insert(value);
      }
    }
    auto config = element.find("Config");
    // A null Config is treated as absent; any other non-string value is refused.
    if (config != element.end() && !config->is_null()) {
      if (!config->is_string()) return refuse("Config must be a string");
      const auto& value = config->get_ref<const std::string&>();
      // A config name "abc.json" yields "sha256:abc"; the length test skips a bare ".json", which
      // would give an empty id, and names not ending in ".json" add nothing.
      if (value.size() > 5 && value.ends_with(".json")) {
        refs.insert("sha256:" + value.substr(0, value.size() - 5));
      }
    }
  }
  return refs;
}

// Opens the archive through the gzip decoder and walks its members in order, creating folders and
// writing files below `folder`, and succeeds at the end of the archive. The first member that
// fails a check stops extraction, leaving whatever was written before it.
std::expected<void, CoreError> extract_backup_archive(const std::string& archive_path,
                                                      const std::filesystem::path& folder) {
  Fd file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    // Unlike the readers, an open failure here is reported as a general error with the system
    // message.
    return std::unexpected(CoreError::other(
        "Cannot open backup file: " + std::error_code(errno, std::generic_category()).message()));
  }
  Source source;
  source.fd = file.get();
  source.decoder = std::make_unique<gzip::Reader>(file.get());
  auto opened = open_tar(source);
  if (!opened) return std::unexpected(opened.error());
  auto* a = opened->get();
  // One 64 KiB buffer is reused for every file body.
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) return {};
    if (status < ARCHIVE_WARN) return std::unexpected(archive_failure(a, source));
    const char* raw = archive_entry_pathname(entry);
    // A member whose name libarchive cannot give gets an empty name, which is_contained refuses.
    const std::string name = raw ? base::text::utf8_lossy(raw) : std::string();
    const auto type = archive_entry_filetype(entry);
    const bool plain = type == AE_IFREG || type == AE_IFDIR;
    // Symlinks, devices, FIFOs and hard links are refused, as is any absolute name or name with a
    // ".." component.
    if (!plain || archive_entry_hardlink(entry) != nullptr || !is_contained(name)) {
      return std::unexpected(CoreError::invalid_param(
          fmt::format("invalid backup: member {} is not a plain file or folder inside the archive", name)));
    }
    const auto target = folder / name;
    std::error_code ec;
    // Folders are created with any missing parents, then set to 0700, before moving on to the next
    // header.
    if (type == AE_IFDIR) {
      std::filesystem::create_directories(target, ec);
      if (ec) return std::unexpected(CoreError::io(ec));
      ::chmod(target.c_str(), 0700);
      continue;
    }
    // A file member can arrive before any member for its folder, so its parents are created here.
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(CoreError::io(ec));
    // O_NOFOLLOW: a folder member can never have become a link, but a file must not be
    // written through one either.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) return std::unexpected(errno_error(errno));
    // Copies the body in buffer-sized pieces; a read error ends with the archive failure and a
    // write error is returned as is. A member repeated in the archive overwrites the earlier copy,
    // since the open truncates.
    for (;;) {
      auto n = archive_read_data(a, buffer.data(), buffer.size());
      if (n < 0) return std::unexpected(archive_failure(a, source));
      if (n == 0) break;
      auto written = write_all(out.get(), buffer.data(), static_cast<std::size_t>(n));
      if (!written) return written;
    }
  }
}

}  // namespace kestrelyn::backup::archive
