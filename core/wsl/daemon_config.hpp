#pragma once
// The engine's /etc/docker/daemon.json inside the distribution: read (telling a missing file from
// an unreadable or corrupt one), written safely (backup copy, base64 transfer, rename, read-back
// check), and applied with a restart and a rollback when the restart fails.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/wsl/runtime.hpp"
#include "ipc-types/codec/declare.hpp"
#include "ipc-types/wsl/wsl_daemon_config.hpp"

namespace kestrelyn::wsl {

inline constexpr std::size_t kLogTailLines = 20;
inline constexpr std::size_t kLogTailBytes = 16384;

// One JSON document, surrounding white space allowed; the reader's message otherwise.
std::expected<ipc::Json, std::string> parse_json_text(std::string_view text);

boost::asio::awaitable<Result<ipc::WslDaemonConfigResponse>> read_daemon_config(WslRuntime runtime);
// Absent: no file. Blank: {} and not corrupt. JSON of any type: that value. Anything else: {}
// and corrupt.
ipc::WslDaemonConfigResponse read_daemon_config_from_raw(std::optional<std::string> raw);

// Succeeds once the file holds a JSON value equal to the text's.
boost::asio::awaitable<Result<void>> write_daemon_config(WslRuntime runtime, std::string text);

// Puts the configuration read before a change back: its text as it was read, or no file when
// there was none. Succeeds once the file reads back as that original, whether or not it is JSON.
boost::asio::awaitable<Result<void>> restore_original_config(WslRuntime runtime, ipc::WslDaemonConfigResponse original);

// Whether the file now holds the original: the same text, or an equal JSON value.
boost::asio::awaitable<Result<bool>> config_matches(WslRuntime runtime, ipc::WslDaemonConfigResponse original);

// Writes the text and restarts the engine. When the restart fails the original is put back and
// the engine restarted again; the outcome says which of that worked. When the write itself fails
// the original is put back too, and the error says whether that worked.
boost::asio::awaitable<Result<ipc::WslApplyDaemonConfigResponse>> apply_daemon_config(WslRuntime runtime,
                                                                                      std::string text);

// The last 20 lines, at most 16384 bytes (whole characters dropped from the start).
std::string trim_log_tail(std::string_view text);

}  // namespace kestrelyn::wsl
