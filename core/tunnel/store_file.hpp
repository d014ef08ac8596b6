#pragma once
// The tunnel list `tunnels.daemon.json`: one row per open tunnel, so that a restarted daemon can
// find the cloudflared processes that outlived the previous one. Rows of older daemons, which
// named their engine by a stored endpoint instead of a host id, are read and upgraded.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error/core_error.hpp"
#include "core/tunnel/types.hpp"
#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::tunnel {

// A row as the reader accepts it: the current form and the legacy one with "dockerClient".
struct RawTunnelStoreEntry {
  std::optional<std::string> host_id;
  std::string container_id;
  std::optional<std::string> container_name;
  std::string host_ip;
  std::uint16_t host_port{};
  std::uint16_t container_port{};
  std::string url;
  std::uint32_t pid{};
  std::string cloudflared_path;
  std::optional<std::string> created_at;
  std::optional<ipc::Json> docker_client;  // legacy: the engine endpoint in its stored form
};

// The host id is the row's own, else the legacy endpoint's identity, else "LOCALHOST"; a missing
// creation time becomes "". A legacy endpoint that is not in the stored form is the reader's text.
std::expected<TunnelStoreEntry, std::string> into_current(RawTunnelStoreEntry raw);

// The rows of a whole file's text, in file order: empty for white space only. Any bad row
// rejects the file with Other "read tunnel persistence: {}".
std::expected<std::vector<TunnelStoreEntry>, error::CoreError> parse_entries(std::string_view text);

// The file's rows; no file is no rows. Text that is not UTF-8 is Io.
boost::asio::awaitable<std::expected<std::vector<TunnelStoreEntry>, error::CoreError>> read_entries_from_path(
    std::filesystem::path path);

// No rows removes the file (an empty list is never written); otherwise the rows, in file order,
// pretty-printed, owner-only, through a temporary sibling renamed over the file.
boost::asio::awaitable<std::expected<void, error::CoreError>> write_entries_to_path(
    std::filesystem::path path, std::vector<TunnelStoreEntry> entries);

// File order: host, container, address (bytes), then host port, container port and pid.
std::vector<TunnelStoreEntry> snapshot_entries_sorted(std::vector<TunnelStoreEntry> entries);

// A file the reader refused is moved to "{name}.corrupt-{seconds since the epoch}" beside it,
// kept for a look; the new name.
std::expected<std::filesystem::path, error::CoreError> set_corrupt_file_aside(const std::filesystem::path& path);

// Whether the process's executable is the expected one: both made canonical when both can be,
// else compared as written, component by component (repeated separators, a trailing one and
// inner "." make no difference). The kernel's " (deleted)" mark of an executable that was
// replaced since the process started is ignored, so a cloudflared updated in place still counts.
bool executable_paths_match(std::string_view actual, const std::filesystem::path& expected);

// Whether a `ps` command line starts the expected executable: the whole text, or the text
// followed by a space, tab, line feed, form feed or carriage return.
bool command_invokes_expected_path(std::string_view command, const std::filesystem::path& expected);

}  // namespace kestrelyn::tunnel

namespace kestrelyn::ipc {

template <>
struct RecordDecl<tunnel::RawTunnelStoreEntry> {
  static constexpr std::string_view name = "RawTunnelStoreEntry";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = tunnel::RawTunnelStoreEntry;
    return std::make_tuple(optional_null("hostId", &T::host_id), required("containerId", &T::container_id),
                           optional_null("containerName", &T::container_name), required("hostIp", &T::host_ip),
                           required("hostPort", &T::host_port), required("containerPort", &T::container_port),
                           required("url", &T::url), required("pid", &T::pid),
                           required("cloudflaredPath", &T::cloudflared_path),
                           optional_null("createdAt", &T::created_at),
                           optional_null("dockerClient", &T::docker_client));
  }
};

}  // namespace kestrelyn::ipc
