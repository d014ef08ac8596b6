/*
 * Runs the WSL subcommands against the daemon, never with an engine host. run dispatches on the
 * subcommand. Most single calls go through call_and_print, which posts the params and either
 * prints the raw JSON or decodes it and prints the lines of a report function. Stop and unregister
 * print the answer as a value, and setup follows a progress stream with JSON or plain handlers.
 * Config apply reads a UTF-8 file or standard input and sends it confirmed; apply and unregister
 * refuse to run without --yes.
 */
#include "cli/commands/wsl.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "cli/client/call_client.hpp"
#include "cli/commands/run_async.hpp"
#include "cli/daemon/daemon_start.hpp"
#include "ipc-types/codec/codec.hpp"
#include "ipc-types/wsl/wsl_params.hpp"

namespace kestrelyn::cli::commands::wsl {

using error::CliError;

namespace {

const char* shown(bool value) { return value ? "true" : "false"; }

// Gives the spelling of each setup phase in plain setup lines; a value outside these cases yields
// an empty string, as in outcome_name.
std::string_view phase_name(ipc::WslSetupPhase phase) {
  switch (phase) {
    case ipc::WslSetupPhase::InstallingDocker: return "InstallingDocker";
    case ipc::WslSetupPhase::InstallingSocat: return "InstallingSocat";
    case ipc::WslSetupPhase::InstallingCompose: return "InstallingCompose";
    case ipc::WslSetupPhase::ConfiguringDaemon: return "ConfiguringDaemon";
  }
  return "";
}

std::string_view outcome_name(ipc::WslApplyDaemonConfigOutcome outcome) {
  switch (outcome) {
    case ipc::WslApplyDaemonConfigOutcome::Applied: return "Applied";
    case ipc::WslApplyDaemonConfigOutcome::RolledBack: return "RolledBack";
    case ipc::WslApplyDaemonConfigOutcome::RollbackFailedOriginalLost: return "RollbackFailedOriginalLost";
    case ipc::WslApplyDaemonConfigOutcome::RollbackFailedOriginalIntact: return "RollbackFailedOriginalIntact";
  }
  return "";
}

// An absent port prints as "-".
std::string port_text(const std::optional<std::uint16_t>& port) { return port ? std::to_string(*port) : "-"; }

// Ensures the daemon, then posts {"params", "confirm"} to the procedure, never with a host.
std::expected<nlohmann::json, CliError> call(std::string_view rpc, const nlohmann::json& params, bool confirm) {
  // Every call ensures the daemon first, so any WSL single call may start it; a failure to start
  // is returned before anything is posted.
  auto daemon = daemon::ensure_daemon_running();
  if (!daemon) return std::unexpected(std::move(daemon).error());
  const nlohmann::json body{{"confirm", confirm}, {"params", params}};
  return client::post_json(fmt::format("/v1/call/{}", rpc), body, std::nullopt);
}

// The answer read as T and shown by `report` in report mode, else printed as one JSON line.
template <class T>
Result print_answer(output::Output& out, const nlohmann::json& answer, bool report_mode,
                    std::vector<std::string> (*report)(const T&)) {
  if (!report_mode) {
    out.print_json(answer);
    return {};
  }
  // Only report mode decodes. A record that does not read as T fails with CliError::json and
  // prints nothing.
  auto record = ipc::from_tree<T>(answer);
  if (!record) return std::unexpected(CliError::json(std::move(record).error()));
  for (const auto& line : report(*record)) out.line(line);
  return {};
}

template <class T, class Params>
Result call_and_print(output::Output& out, std::string_view rpc, const Params& params, bool report_mode,
                      std::vector<std::string> (*report)(const T&)) {
  // Calls through here are never confirmed.
  auto answer = call(rpc, ipc::to_tree(params), false);
  if (!answer) return std::unexpected(std::move(answer).error());
  return print_answer<T>(out, *answer, report_mode, report);
}

// The whole configuration text of FILE, or of standard input for "-".
std::expected<std::string, CliError> read_config_text(const std::string& file) {
  std::string text;
  // Only badbit counts as a read failure on standard input; reaching the end of input is the
  // normal stop.
  if (file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) return std::unexpected(CliError::io("failed to read standard input"));
  } else {
    std::ifstream in(file, std::ios::binary);
    // errno is read right after the failed open to name the cause.
    if (!in) return std::unexpected(CliError::io(fmt::format("failed to read {}: {}", file, std::strerror(errno))));
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::unexpected(CliError::io(fmt::format("failed to read {}", file)));
    text = std::move(content).str();
  }
  // Text that is not valid UTF-8 fails as an io error carrying utf8_error's message, before any
  // call is made.
  if (auto fault = base::text::utf8_error(text)) return std::unexpected(CliError::io(*fault));
  return text;
}

Result apply(output::Output& out, const WslConfigApplyCommand& command, bool yes, bool pretty) {
  // The --yes check comes before reading, so a refused apply never touches the file or standard
  // input.
  if (!yes) return std::unexpected(CliError::other("wsl config apply requires --yes"));
  auto text = read_config_text(command.file);
  if (!text) return std::unexpected(std::move(text).error());
  // Sent with confirm true, because --yes has already been checked above.
  auto answer = call("wsl_apply_daemon_config", ipc::to_tree(ipc::WslApplyDaemonConfigParams{std::move(*text)}), true);
  if (!answer) return std::unexpected(std::move(answer).error());
  return print_answer<ipc::WslApplyDaemonConfigResponse>(out, *answer, pretty && !command.json, &apply_report);
}

// Sends an empty params object and prints the answer undecoded, pretty when asked; stop sends it
// unconfirmed and unregister confirmed.
Result print_plain(output::Output& out, std::string_view rpc, bool confirm, bool pretty) {
  auto answer = call(rpc, nlohmann::json::object(), confirm);
  if (!answer) return std::unexpected(std::move(answer).error());
  out.print_value(*answer, pretty);
  return {};
}

// Output is taken by value, so the coroutine and handler keep their own object. The setup stream
// is opened unconfirmed and without a host.
boost::asio::awaitable<Result> follow_setup(bool json, output::Output out) {
  stream::client::FrameHandler<ipc::WslSetupProgress> handler = [json, out](SetupFrame frame) mutable {
    return json ? handle_setup_json(out, std::move(frame)) : handle_setup_plain(out, std::move(frame));
  };
  auto stream = stream::client::open_stream_impl<ipc::WslSetupProgress>(
      "/v1/wsl/setup:stream", ipc::WslSetupParams{}, false, std::nullopt, json, out, std::move(handler));
  auto result = co_await stream::client::race_interrupt(std::move(stream));
  co_return result;
}

// Setup ensures the daemon itself, since its stream does not pass through call.
Result setup(output::Output& out, const WslSetupCommand& command) {
  auto daemon = daemon::ensure_daemon_running();
  if (!daemon) return std::unexpected(std::move(daemon).error());
  const bool json = command.json;
  return run_async([&] { return follow_setup(json, out); });
}

}  // namespace

// Booleans print as true or false; a missing Docker version or port prints as "-".
std::vector<std::string> status_report(const ipc::WslEngineStatus& status) {
  return {
      fmt::format("WSL installed: {}", shown(status.wsl_installed)),
      fmt::format("VM platform: {}", shown(status.vm_platform_enabled)),
      fmt::format("Distro exists: {}", shown(status.distro_exists)),
      fmt::format("Distro running: {}", shown(status.distro_running)),
      fmt::format("dockerd: {}", shown(status.dockerd_running)),
      fmt::format("socat: {}", shown(status.socat_running)),
      fmt::format("Docker version: {}", status.docker_version.value_or("-")),
      fmt::format("Port: {}", port_text(status.port)),
      fmt::format("Healthy: {}", shown(status.healthy)),
      fmt::format("State: {}", ipc::diagnostic_name(status.daemon_state)),
  };
}

std::vector<std::string> config_report(const ipc::WslDaemonConfigResponse& config) {
  // A corrupt config prints its raw text (an empty line when none came). Otherwise the parsed
  // config is dumped with two-space indent, non-ASCII left as is, and invalid UTF-8 replaced
  // instead of throwing.
  if (config.corrupt) return {config.raw.value_or("")};
  return {config.config.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)};
}

std::vector<std::string> apply_report(const ipc::WslApplyDaemonConfigResponse& applied) {
  std::vector<std::string> lines{fmt::format("Outcome: {}", outcome_name(applied.outcome)),
                                 fmt::format("Healthy: {}", shown(applied.status.healthy))};
  // The dockerd log tail, when present, is added as a last entry.
  if (applied.dockerd_log_tail) lines.push_back(*applied.dockerd_log_tail);
  return lines;
}

// Example: memory_used_mb 512 and memory_total_mb 2048 print "Memory: 512 / 2048 MiB". Disk values
// print as sent, with the percentage in parentheses. Each process then adds one line with its pid
// and resident size in KiB.
std::vector<std::string> resources_report(const ipc::WslResourceUsage& usage) {
  std::vector<std::string> lines{
      fmt::format("Memory: {} / {} MiB", usage.memory_used_mb, usage.memory_total_mb),
      fmt::format("Disk: {} / {} ({})", usage.disk_used, usage.disk_total, usage.disk_usage_percent)};
  for (const auto& process : usage.processes) {
    lines.push_back(fmt::format("{}  pid={}  rss={} KiB", process.name, process.pid, process.memory_kb));
  }
  return lines;
}

// The frame is printed before the error test, so in JSON mode the error frame itself is written
// too. Returning false never ends the stream here.
stream::client::HandlerResult handle_setup_json(output::Output& out, SetupFrame frame) {
  stream::client::print_frame_line(out, frame);
  if (const auto* failure = frame.error()) return std::unexpected(CliError::stream_error(failure->code, failure->message));
  return false;
}

// In plain mode an error frame prints nothing before failing the command, and a frame without data
// is skipped.
stream::client::HandlerResult handle_setup_plain(output::Output& out, SetupFrame frame) {
  if (const auto* failure = frame.error()) return std::unexpected(CliError::stream_error(failure->code, failure->message));
  const auto* progress = frame.data();
  if (progress == nullptr) return false;
  std::visit(
      [&out](const auto& item) {
        using I = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<I, ipc::WslSetupDetecting>) {
          out.line("detecting WSL");
        } else if constexpr (std::is_same_v<I, ipc::WslSetupImportingDistro>) {
          out.line("importing kestrelyn-backend");
        } else if constexpr (std::is_same_v<I, ipc::WslSetupInstallingPackages>) {
          out.line(fmt::format("{}: {}", phase_name(item.phase), item.line));
        } else if constexpr (std::is_same_v<I, ipc::WslSetupStartingDaemon>) {
          out.line("starting dockerd");
        } else {
          // The else takes every remaining alternative, which must carry a status with healthy and
          // port.
          out.line(fmt::format("ready: healthy={} port={}", shown(item.status.healthy), port_text(item.status.port)));
        }
      },
      progress->value);
  return false;
}

Result run(output::Output& out, WslSubcommand command, bool yes, bool pretty) {
  return std::visit(
      [&](auto& sub) -> Result {
        using C = std::decay_t<decltype(sub)>;
        // pretty && !sub.json selects report mode, so --json on a subcommand always wins over
        // --pretty.
        if constexpr (std::is_same_v<C, WslStatusCommand>) {
          return call_and_print<ipc::WslEngineStatus>(out, "wsl_status", ipc::WslStatusParams{}, pretty && !sub.json,
                                                      &status_report);
        } else if constexpr (std::is_same_v<C, WslSetupCommand>) {
          return setup(out, sub);
        } else if constexpr (std::is_same_v<C, WslStartCommand>) {
          return call_and_print<ipc::WslEngineStatus>(out, "wsl_start", ipc::WslStartParams{}, pretty && !sub.json,
                                                      &status_report);
        } else if constexpr (std::is_same_v<C, WslStopCommand>) {
          return print_plain(out, "wsl_stop", false, pretty);
        } else if constexpr (std::is_same_v<C, WslConfigCommands>) {
          // Config holds its own variant: read is tested explicitly, and anything else is taken as
          // apply through std::get.
          if (auto* read = std::get_if<WslConfigReadCommand>(&sub.command)) {
            return call_and_print<ipc::WslDaemonConfigResponse>(out, "wsl_read_daemon_config",
                                                                ipc::WslReadDaemonConfigParams{},
                                                                pretty && !read->json, &config_report);
          }
          return apply(out, std::get<WslConfigApplyCommand>(sub.command), yes, pretty);
        } else if constexpr (std::is_same_v<C, WslResourcesCommand>) {
          return call_and_print<ipc::WslResourceUsage>(out, "wsl_resources", ipc::WslResourcesParams{},
                                                       pretty && !sub.json, &resources_report);
        } else {
          // The last branch covers any subcommand not matched above; it needs --yes and sends its
          // call confirmed.
          if (!yes) return std::unexpected(CliError::other("wsl unregister requires --yes"));
          return print_plain(out, "wsl_unregister", true, pretty);
        }
      },
      command);
}

}  // namespace kestrelyn::cli::commands::wsl
