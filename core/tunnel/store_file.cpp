/*
 * Reads and writes the tunnel list off the caller's executor through run_blocking. A read treats a
 * missing file as an empty list, refuses files over 16 MiB or with invalid UTF-8, and then decodes
 * raw rows and converts each to the current entry; one bad row fails the whole list. A write sorts
 * the rows, removes the file when there are none, and otherwise replaces it atomically with mode
 * 0600. Path comparisons for recovered processes use canonical forms when both paths resolve, and
 * otherwise component lists.
 */
#include "core/tunnel/store_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <tuple>

#include "base/fs/atomic_file.hpp"
#include "base/text/utf8.hpp"
#include "core/async/blocking.hpp"
#include "core/state/engine_endpoint.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::tunnel {

namespace fs = std::filesystem;
using error::CoreError;

namespace {

// The list is small; anything beyond this is not a file we wrote.
constexpr std::uintmax_t kMaxStoreBytes = 16 * 1024 * 1024;

// Used when the read throws; it keeps the Io kind but replaces the text.
CoreError background_task_failed() {
  CoreError failure = CoreError::io(std::make_error_code(std::errc::io_error));
  failure.text = "background task failed";
  return failure;
}

bool only_white_space(std::string_view text) {
  // Empty text also passes this check, so an empty file reads as an empty list.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

// Components as the comparison sees them: no empty ones, no "." except a leading one.
struct Components {
  // Lets "a//b" and "a/./b" compare equal to "a/b". A leading "." of a relative path is kept, so
  // "./x" gives [".", "x"]. ".." is never resolved.
  bool absolute = false;
  std::vector<std::string_view> parts;
  friend bool operator==(const Components&, const Components&) = default;
};

Components components_of(std::string_view text) {
  Components out;
  out.absolute = text.starts_with('/');
  std::size_t at = 0;
  // Running while `at <= size` visits a trailing empty part and drops it. "/usr//bin/" gives
  // absolute with parts ["usr", "bin"].
  while (at <= text.size()) {
    auto end = text.find('/', at);
    if (end == std::string_view::npos) end = text.size();
    auto part = text.substr(at, end - at);
    const bool leading = out.parts.empty() && !out.absolute;
    if (!part.empty() && (part != "." || leading)) out.parts.push_back(part);
    at = end + 1;
  }
  return out;
}

std::optional<fs::path> canonical_form(const fs::path& path) {
  std::error_code ec;
  // canonical needs the path to exist; any failure yields nothing.
  auto resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

}  // namespace

std::expected<TunnelStoreEntry, std::string> into_current(RawTunnelStoreEntry raw) {
  TunnelStoreEntry entry;
  // The host is chosen in this order: the row's host_id, else the id of its legacy endpoint (a
  // null endpoint counts as absent), else "LOCALHOST".
  if (raw.host_id) {
    entry.host_id = std::move(*raw.host_id);
  } else if (raw.docker_client && !raw.docker_client->is_null()) {
    auto endpoint = state::docker_client_from_json(*raw.docker_client);
    if (!endpoint) return std::unexpected(std::move(endpoint).error());
    entry.host_id = endpoint->id();
  } else {
    entry.host_id = "LOCALHOST";
  }
  // A malformed legacy endpoint fails the row even when the row also has its host id.
  if (raw.host_id && raw.docker_client && !raw.docker_client->is_null()) {
    auto endpoint = state::docker_client_from_json(*raw.docker_client);
    if (!endpoint) return std::unexpected(std::move(endpoint).error());
  }
  entry.container_id = std::move(raw.container_id);
  entry.container_name = std::move(raw.container_name);
  entry.host_ip = std::move(raw.host_ip);
  entry.host_port = raw.host_port;
  entry.container_port = raw.container_port;
  entry.url = std::move(raw.url);
  entry.pid = raw.pid;
  entry.cloudflared_path = std::move(raw.cloudflared_path);
  // A row without created_at gets an empty string.
  entry.created_at = raw.created_at.value_or("");
  return entry;
}

std::expected<std::vector<TunnelStoreEntry>, CoreError> parse_entries(std::string_view text) {
  if (only_white_space(text)) return std::vector<TunnelStoreEntry>{};
  auto rows = ipc::from_text<std::vector<RawTunnelStoreEntry>>(text);
  if (!rows) return std::unexpected(CoreError::other("read tunnel persistence: " + rows.error()));
  std::vector<TunnelStoreEntry> entries;
  entries.reserve(rows->size());
  for (auto& row : *rows) {
    auto entry = into_current(std::move(row));
    // The first row that fails to convert fails the whole list, with its reason after the same
    // prefix.
    if (!entry) return std::unexpected(CoreError::other("read tunnel persistence: " + entry.error()));
    entries.push_back(std::move(*entry));
  }
  return entries;
}

boost::asio::awaitable<std::expected<std::vector<TunnelStoreEntry>, CoreError>> read_entries_from_path(fs::path path) {
  using Read = std::expected<std::optional<std::string>, CoreError>;
  auto read = [path]() -> Read {
    try {
      struct stat info {};
      // Any stat failure counts as no file, which gives an empty list, not an error.
      if (::stat(path.c_str(), &info) != 0) return std::optional<std::string>{};
      // The size is checked before reading, so an oversized file is never loaded.
      if (static_cast<std::uintmax_t>(info.st_size) > kMaxStoreBytes) {
        return std::unexpected(CoreError::other("read tunnel persistence: the file is larger than any list we write"));
      }
      std::ifstream in(path, std::ios::binary);
      if (!in) return std::unexpected(CoreError::io(std::error_code(errno, std::generic_category())));
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (in.bad()) return std::unexpected(CoreError::io(std::make_error_code(std::errc::io_error)));
      // Invalid UTF-8 is an Io error with its own text, not a parse error.
      if (!base::text::is_valid_utf8(text)) {
        CoreError failure = CoreError::io(std::make_error_code(std::errc::illegal_byte_sequence));
        failure.text = "stream did not contain valid UTF-8";
        return std::unexpected(std::move(failure));
      }
      return std::optional<std::string>(std::move(text));
    } catch (...) {
      return std::unexpected(background_task_failed());
    }
  };
  auto text = co_await async::run_blocking(std::move(read));
  if (!text) co_return std::unexpected(std::move(text).error());
  if (!*text) co_return std::vector<TunnelStoreEntry>{};
  co_return parse_entries(**text);
}

boost::asio::awaitable<std::expected<void, CoreError>> write_entries_to_path(fs::path path,
                                                                              std::vector<TunnelStoreEntry> entries) {
  // The rows are sorted before the blocking task runs, and the lambda owns the sorted copy.
  auto write = [path, entries = snapshot_entries_sorted(std::move(entries))]() -> std::expected<void, CoreError> {
    try {
      // An empty table removes the file. lstat checks the path itself, so a missing file is
      // success, and a symlink is removed rather than its target.
      if (entries.empty()) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return {};
        std::error_code ec;
        fs::remove(path, ec);
        if (ec) return std::unexpected(CoreError::io(ec));
        return {};
      }
      std::error_code ec;
      if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(CoreError::io(ec));
      }
      // The rows name processes the daemon will signal: nobody else may write or read them.
      auto written = base::fs::replace_file_atomically(path, ipc::to_pretty(entries), 0600);
      if (!written) return std::unexpected(CoreError::io(written.error()));
      return {};
    } catch (const std::exception& failure) {
      return std::unexpected(CoreError::other(std::string("write tunnel persistence: ") + failure.what()));
    }
  };
  auto result = co_await async::run_blocking(std::move(write));
  co_return result;
}

std::vector<TunnelStoreEntry> snapshot_entries_sorted(std::vector<TunnelStoreEntry> entries) {
  // The sort key is host, container id, address, host port, container port and pid. The sort is
  // stable, so rows with equal keys keep their input order.
  std::stable_sort(entries.begin(), entries.end(), [](const TunnelStoreEntry& a, const TunnelStoreEntry& b) {
    return std::tie(a.host_id, a.container_id, a.host_ip, a.host_port, a.container_port, a.pid) <
           std::tie(b.host_id, b.container_id, b.host_ip, b.host_port, b.container_port, b.pid);
  });
  return entries;
}

std::expected<fs::path, CoreError> set_corrupt_file_aside(const fs::path& path) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto aside = path;
  // The file becomes "<path>.corrupt-<seconds since the epoch>" in the same directory.
  aside += ".corrupt-" + std::to_string(seconds);
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) return std::unexpected(CoreError::io(ec));
  return aside;
}

bool executable_paths_match(std::string_view actual, const fs::path& expected) {
  constexpr std::string_view kDeleted = " (deleted)";
  // Linux appends " (deleted)" to the exe link of a process whose executable was removed or
  // replaced; it is stripped so the recorded path still matches.
  if (actual.ends_with(kDeleted)) actual.remove_suffix(kDeleted.size());
  const fs::path actual_path{std::string(actual)};
  auto actual_canonical = canonical_form(actual_path);
  auto expected_canonical = canonical_form(expected);
  if (actual_canonical && expected_canonical) {
    return components_of(actual_canonical->native()) == components_of(expected_canonical->native());
  }
  return components_of(actual_path.native()) == components_of(expected.native());
}

bool command_invokes_expected_path(std::string_view command, const fs::path& expected) {
  const auto text = base::text::utf8_lossy(expected.native());
  // A prefix match that must end at the end of the command or at whitespace, so
  // "/opt/cloudflared-old run" does not match "/opt/cloudflared".
  if (!command.starts_with(text)) return false;
  if (command.size() == text.size()) return true;
  const char next = command[text.size()];
  return next == ' ' || next == '\t' || next == '\n' || next == '\f' || next == '\r';
}

}  // namespace kestrelyn::tunnel
