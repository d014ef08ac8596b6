/*
 * Manages /etc/docker/daemon.json inside the distribution through WslRuntime commands.
 * read_daemon_config runs one shell script whose markers (WSL_OK, then EXISTS, MISSING or
 * CAT_FAILED) separate the cases, and read_daemon_config_from_raw classifies the text. Writes go
 * through transfer and then a cat read-back compared as JSON. restore_original_config uses the
 * same transfer but checks with config_matches. apply_daemon_config chains them: validate, read
 * the original, write, restart, and after a failed restart restore, restart again and report which
 * of these worked.
 */
#include "core/wsl/daemon_config.hpp"

#include <fmt/format.h>

#include "base/text/base64.hpp"
#include "base/text/unicode_space.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::wsl {

namespace {

using error::CoreError;
using ipc::Json;
using ipc::WslApplyDaemonConfigOutcome;

// WSL_OK is printed first, so an answer not starting with it means the script did not run in the
// distribution. The closing true keeps the script's exit status at zero in every branch, so a
// missing file is not a command failure.
constexpr std::string_view kReadScript =
    "echo WSL_OK; if [ -f /etc/docker/daemon.json ]; then   content=$(cat /etc/docker/daemon.json 2>/dev/null) &&   "
    "{ echo EXISTS; echo \"$content\"; } || echo CAT_FAILED; else echo MISSING; fi; true";

// Returns the suffix of text from its first non-space character, found from the offset of
// trim_unicode_space's result. An all-space text gives an empty view.
std::string_view trim_start(std::string_view text) {
  auto trimmed = base::text::trim_unicode_space(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// The first three steps of a write: directory, backup copy, transfer. Their exit statuses are
// not looked at; only the read-back shows whether they worked.
boost::asio::awaitable<Result<void>> transfer(WslRuntime runtime, std::string text) {
  std::vector<std::string> directory{"mkdir", "-p", "/etc/docker"};
  auto made = co_await runtime.wsl_run(std::move(directory));
  if (!made) co_return made;
  // The trailing || true makes a first write, with no file to back up, not an error.
  std::vector<std::string> backup{"sh", "-c", "cp /etc/docker/daemon.json /etc/docker/daemon.json.bak 2>/dev/null || true"};
  auto copied = co_await runtime.wsl_run(std::move(backup));
  if (!copied) co_return copied;
  // The text crosses as base64 inside single quotes, which base64 never contains, so quotes or
  // newlines in the JSON cannot break the command. The && means the file is only replaced by mv
  // from .tmp when decoding succeeded.
  std::vector<std::string> replace{
      "sh", "-c",
      fmt::format("echo '{}' | base64 -d > /etc/docker/daemon.json.tmp && mv /etc/docker/daemon.json.tmp "
                  "/etc/docker/daemon.json",
                  base::text::base64_encode(text))};
  auto replaced = co_await runtime.wsl_run(std::move(replace));
  co_return replaced;
}

// A runner error passes through; an empty answer becomes its own read-back error.
boost::asio::awaitable<Result<std::string>> read_back(WslRuntime runtime) {
  std::vector<std::string> cat{"cat", "/etc/docker/daemon.json"};
  auto read = co_await runtime.wsl_exec_with_timeout(std::move(cat), kDistroCommandTimeout);
  if (!read) co_return std::unexpected(std::move(read).error());
  if (!*read) co_return std::unexpected(CoreError::other("Failed to read back daemon.json after write"));
  co_return std::move(**read);
}

// Any failure yields an empty string, which apply_daemon_config replaces with the restart error's
// description.
boost::asio::awaitable<std::string> log_tail(WslRuntime runtime) {
  std::vector<std::string> tail{"sh", "-c", "tail -20 /var/log/dockerd.log 2>/dev/null"};
  auto read = co_await runtime.wsl_exec_with_timeout(std::move(tail), kDistroCommandTimeout);
  if (!read || !*read) co_return std::string();
  co_return trim_log_tail(**read);
}

// Equal raw text matches first, which covers two missing files and identical corrupt ones.
// Otherwise both must be non-corrupt with equal JSON values, so a corrupt file never matches
// different text.
bool same_configuration(const ipc::WslDaemonConfigResponse& current, const ipc::WslDaemonConfigResponse& original) {
  if (current.raw == original.raw) return true;
  return !current.corrupt && !original.corrupt && current.config == original.config;
}

// What a status that could not be taken after a failed restart is reported as.
ipc::WslEngineStatus substitute_status() {
  return ipc::WslEngineStatus{.daemon_state = ipc::WslDaemonState::Degraded};
}

std::string rollback_note(const Result<void>& restored) {
  if (!restored) return fmt::format("restoring the original daemon.json failed: {}", error::describe(restored.error()));
  return "the original daemon.json was restored";
}

}  // namespace

std::expected<Json, std::string> parse_json_text(std::string_view text) { return ipc::from_text<Json>(text); }

// Examples: "  " gives config {} and not corrupt; "{" gives {} and corrupt; "[1]" gives [1]. raw
// is kept exactly as given, so a restore can write it back as it was.
ipc::WslDaemonConfigResponse read_daemon_config_from_raw(std::optional<std::string> raw) {
  ipc::WslDaemonConfigResponse response{.config = Json::object(), .raw = std::nullopt, .corrupt = false};
  if (!raw) return response;
  if (!base::text::is_blank(*raw)) {
    auto parsed = parse_json_text(*raw);
    if (parsed) {
      response.config = std::move(*parsed);
    } else {
      response.corrupt = true;
    }
  }
  response.raw = std::move(raw);
  return response;
}

boost::asio::awaitable<Result<ipc::WslDaemonConfigResponse>> read_daemon_config(WslRuntime runtime) {
  std::vector<std::string> args{"sh", "-c", std::string(kReadScript)};
  auto output = co_await runtime.wsl_exec_with_timeout(std::move(args), kDistroCommandTimeout);
  if (!output) co_return std::unexpected(std::move(output).error());
  if (!*output || !(*output)->starts_with("WSL_OK")) {
    co_return std::unexpected(CoreError::other("WSL2 distro is not available"));
  }
  // substr(6) drops the six characters of WSL_OK; trim_start then skips the newline after it.
  auto rest = trim_start(std::string_view(**output).substr(6));
  if (rest.starts_with("CAT_FAILED")) co_return std::unexpected(CoreError::other("daemon.json exists but could not be read"));
  // substr(6) drops EXISTS, and trim_start removes the newline before the content along with any
  // leading white space of the file itself.
  if (rest.starts_with("EXISTS")) co_return read_daemon_config_from_raw(std::string(trim_start(rest.substr(6))));
  // MISSING, and anything unexpected, reads as no file.
  co_return read_daemon_config_from_raw(std::nullopt);
}

// Written and read-back texts are compared as parsed JSON, so differences only in formatting do
// not fail the check.
boost::asio::awaitable<Result<void>> write_daemon_config(WslRuntime runtime, std::string text) {
  auto sent = co_await transfer(runtime, text);
  if (!sent) co_return sent;
  auto back = co_await read_back(runtime);
  if (!back) co_return std::unexpected(std::move(back).error());
  auto written = parse_json_text(text);
  if (!written) co_return std::unexpected(CoreError::other(fmt::format("written daemon config is invalid: {}", written.error())));
  auto reread = parse_json_text(*back);
  if (!reread) co_return std::unexpected(CoreError::other(fmt::format("read-back daemon config is invalid: {}", reread.error())));
  if (*written != *reread) co_return std::unexpected(CoreError::other("daemon.json content does not match what was written"));
  co_return Result<void>{};
}

// With no original file there is nothing to write back: the file is removed with rm -f, and no
// read-back follows.
boost::asio::awaitable<Result<void>> restore_original_config(WslRuntime runtime, ipc::WslDaemonConfigResponse original) {
  if (!original.raw) {
    std::vector<std::string> remove{"rm", "-f", "/etc/docker/daemon.json"};
    auto removed = co_await runtime.wsl_run(std::move(remove));
    co_return removed;
  }
  // The original goes back as the text it was, JSON or not: a corrupt or blank file is restored
  // byte for byte rather than refused by the JSON check of a new configuration.
  auto sent = co_await transfer(runtime, *original.raw);
  if (!sent) co_return sent;
  // original is not used after this, so it is moved into the check.
  auto matches = co_await config_matches(runtime, std::move(original));
  if (!matches) co_return std::unexpected(std::move(matches).error());
  if (!*matches) co_return std::unexpected(CoreError::other("daemon.json content does not match what was written"));
  co_return Result<void>{};
}

boost::asio::awaitable<Result<bool>> config_matches(WslRuntime runtime, ipc::WslDaemonConfigResponse original) {
  auto current = co_await read_daemon_config(runtime);
  if (!current) co_return std::unexpected(std::move(current).error());
  co_return same_configuration(*current, original);
}

boost::asio::awaitable<Result<ipc::WslApplyDaemonConfigResponse>> apply_daemon_config(WslRuntime runtime,
                                                                                      std::string text) {
  // Invalid text is refused as invalid_param before anything inside the distribution is touched.
  auto checked = parse_json_text(text);
  if (!checked) {
    co_return std::unexpected(CoreError::invalid_param(fmt::format("daemon config must be valid JSON: {}", checked.error())));
  }
  // If the original cannot be read (distribution down, file unreadable), nothing is written.
  auto original = co_await read_daemon_config(runtime);
  if (!original) co_return std::unexpected(std::move(original).error());

  auto written = co_await write_daemon_config(runtime, text);
  if (!written) {
    // The transfer may have replaced the file before the check failed: put the original back and
    // say whether that worked.
    auto restored = co_await restore_original_config(runtime, *original);
    auto failure = std::move(written).error();
    // The message becomes, e.g., "daemon.json content does not match what was written; the
    // original daemon.json was restored".
    failure.text = fmt::format("{}; {}", failure.text, rollback_note(restored));
    co_return std::unexpected(std::move(failure));
  }

  auto restarted = co_await runtime.restart_on_existing_port();
  if (restarted) {
    auto status = co_await runtime.status();
    // After a successful restart, a failing status read is returned as an error even though the
    // new configuration is in place.
    if (!status) co_return std::unexpected(std::move(status).error());
    co_return ipc::WslApplyDaemonConfigResponse{WslApplyDaemonConfigOutcome::Applied, std::move(*status), std::nullopt};
  }
  // Kept so the response can carry the restart error when no log tail could be read.
  const auto restart_failure = std::move(restarted).error();
  auto tail = co_await log_tail(runtime);

  bool back_up = false;
  bool intact = false;
  auto restored = co_await restore_original_config(runtime, *original);
  // The second restart and the match check run only when the restore succeeded. Otherwise both
  // flags stay false and the outcome is RollbackFailedOriginalLost.
  if (restored) {
    auto again = co_await runtime.restart_on_existing_port();
    back_up = again.has_value();
    auto matches = co_await config_matches(runtime, *original);
    intact = matches && *matches;
  }
  // back_up wins whatever the match says. If the restore succeeded but the engine did not come
  // back, a matching file gives OriginalIntact and a mismatch gives OriginalLost.
  auto outcome = back_up  ? WslApplyDaemonConfigOutcome::RolledBack
                 : intact ? WslApplyDaemonConfigOutcome::RollbackFailedOriginalIntact
                          : WslApplyDaemonConfigOutcome::RollbackFailedOriginalLost;
  auto status = co_await runtime.status();
  // A failed status read becomes a Degraded substitute. The message is the log tail, or the
  // restart error's description when the tail is empty.
  ipc::WslApplyDaemonConfigResponse response{outcome, status ? std::move(*status) : substitute_status(),
                                             tail.empty() ? error::describe(restart_failure) : std::move(tail)};
  co_return response;
}

std::string trim_log_tail(std::string_view text) {
  auto lines = split_output_lines(text);
  const std::size_t first = lines.size() > kLogTailLines ? lines.size() - kLogTailLines : 0;
  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i != first) joined += '\n';
    joined += lines[i];
  }
  if (joined.size() <= kLogTailBytes) return joined;
  // Starts 16384 bytes before the end and moves forward past continuation bytes (10xxxxxx), so the
  // result can be a few bytes shorter than the limit.
  std::size_t start = joined.size() - kLogTailBytes;
  // Never start inside a character: skip its continuation bytes.
  while (start < joined.size() && (static_cast<unsigned char>(joined[start]) & 0xC0) == 0x80) ++start;
  return joined.substr(start);
}

}  // namespace kestrelyn::wsl

namespace kestrelyn::wsl {

// The free function takes WslRuntime by value, so the coroutine works on its own copy of *this.
boost::asio::awaitable<Result<ipc::WslApplyDaemonConfigResponse>> WslRuntime::apply_daemon_config(std::string text) const {
  return wsl::apply_daemon_config(*this, std::move(text));
}

}  // namespace kestrelyn::wsl
