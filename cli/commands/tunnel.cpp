/*
 * Turns each tunnel subcommand into daemon requests and prints the answers. run dispatches on the
 * subcommand variant. Status, targets, list and the two close forms each post a single JSON body
 * to /v1/call/<procedure> through call, and all but status first resolve the engine host. Install
 * and create instead open progress streams, which run_async drives to completion and
 * race_interrupt awaits. Answers print as raw JSON unless pretty output is asked for; then they
 * are decoded into records and laid out by render_tunnels or render_targets. Only create demands
 * --yes, starts the daemon itself and sends its stream confirmed.
 */
#include "cli/commands/tunnel.hpp"

#include <fmt/format.h>

#include "cli/client/call_client.hpp"
#include "cli/commands/host.hpp"
#include "cli/commands/run_async.hpp"
#include "cli/daemon/daemon_start.hpp"
#include "cli/output/layout.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::cli::commands::tunnel {

using error::CliError;
using nlohmann::json;
namespace client = stream::client;

namespace {

// Every single call goes out with confirm false. The params are turned into a JSON tree by the IPC
// codec and wrapped beside that flag. Confirmation is therefore sent only by create_stream.
template <class Params>
std::expected<json, CliError> call(std::string_view rpc, const Params& params, Host host) {
  const json body{{"confirm", false}, {"params", ipc::to_tree(params)}};
  return cli::client::post_json(fmt::format("/v1/call/{}", rpc), body, std::move(host));
}

// Resolves the --host flag through host::resolve_cli_host and keeps only the chosen host's id; a
// resolution error is passed through unchanged.
std::expected<std::string, CliError> effective_host(Host flag) {
  auto chosen = host::resolve_cli_host(std::move(flag));
  if (!chosen) return std::unexpected(std::move(chosen).error());
  return std::move(chosen->id);
}

// Shared by `tunnel targets` and `tunnel create --all`, so both ask about the same container on
// the same resolved host.
std::expected<json, CliError> post_targets(const std::string& container, std::string host) {
  return call("tunnel_targets", ipc::TunnelTargetsParams{container}, std::move(host));
}

// Decodes the whole answer as an array of T. Any decoding failure becomes CliError::json carrying
// the codec's error, so a malformed answer fails the command instead of printing a partial table.
template <class T>
std::expected<std::vector<T>, CliError> read_list(const json& answer) {
  auto records = ipc::from_tree<std::vector<T>>(answer);
  if (!records) return std::unexpected(CliError::json(std::move(records).error()));
  return std::move(*records);
}

// A container shows by name when the daemon sent one, else by its id.
std::string container_cell(const std::optional<std::string>& name, const std::string& id) {
  return name ? *name : id;
}

std::string join_cells(const std::vector<std::string>& cells) {
  std::string line;
  for (const auto& cell : cells) {
    if (!line.empty()) line += "  ";
    line += cell;
  }
  return line;
}

// nullptr means the frame carried no error; otherwise the daemon's code and message become a
// stream_error.
std::optional<CliError> frame_failure(const client::FrameError* failure) {
  if (failure == nullptr) return std::nullopt;
  return CliError::stream_error(failure->code, failure->message);
}

// The answer is printed without being decoded; --json on the subcommand overrides the global
// pretty flag.
Result status(output::Output& out, const TunnelStatusCommand& command, bool pretty) {
  // The managed tool belongs to the daemon, not to an engine host.
  auto answer = call("tunnel_status", ipc::TunnelStatusParams{}, std::nullopt);
  if (!answer) return std::unexpected(std::move(answer).error());
  out.print_value(*answer, pretty && !command.json);
  return {};
}

// Without pretty output the raw answer is printed and never decoded, so only the pretty path can
// fail on an answer that does not read as targets.
Result targets(output::Output& out, const TunnelTargetsCommand& command, Host flag, bool pretty) {
  auto host = effective_host(std::move(flag));
  if (!host) return std::unexpected(std::move(host).error());
  auto answer = post_targets(command.container, std::move(*host));
  if (!answer) return std::unexpected(std::move(answer).error());
  if (!pretty) {
    out.print_json(*answer);
    return {};
  }
  auto records = read_targets(*answer);
  if (!records) return std::unexpected(std::move(records).error());
  out.line(render_targets(*records));
  return {};
}

Result list(output::Output& out, const TunnelListCommand& command, Host flag, bool pretty) {
  // Every host's tunnels are the daemon's own list: no host is chosen, whatever --host says.
  Host host;
  // Only a single-host listing resolves --host, so a bad --host value fails the command only
  // without --all-hosts.
  if (!command.all_hosts) {
    auto chosen = effective_host(std::move(flag));
    if (!chosen) return std::unexpected(std::move(chosen).error());
    host = std::move(*chosen);
  }
  auto answer = call("tunnel_list", ipc::TunnelListParams{command.all_hosts}, std::move(host));
  if (!answer) return std::unexpected(std::move(answer).error());
  if (!pretty) {
    out.print_json(*answer);
    return {};
  }
  auto records = read_tunnels(*answer);
  if (!records) return std::unexpected(std::move(records).error());
  out.line(render_tunnels(*records));
  return {};
}

// Shared by both close forms: resolve the host, make one call, and print the answer, pretty when
// asked, without decoding it into records.
template <class Params>
Result close_and_print(output::Output& out, std::string_view rpc, const Params& params, Host flag, bool pretty) {
  auto host = effective_host(std::move(flag));
  if (!host) return std::unexpected(std::move(host).error());
  auto answer = call(rpc, params, std::move(*host));
  if (!answer) return std::unexpected(std::move(answer).error());
  out.print_value(*answer, pretty);
  return {};
}

// Output is taken and captured by value, so neither the coroutine nor the handler refers to the
// caller's object. The handler picks the JSON or plain printer per frame from the captured flag,
// and the stream is opened unconfirmed and without a host.
boost::asio::awaitable<Result> install_stream(bool json_output, output::Output out) {
  client::FrameHandler<ipc::TunnelInstallProgress> handler = [json_output, out](InstallFrame frame) mutable {
    return json_output ? handle_install_frame_json(out, std::move(frame))
                       : handle_install_frame_plain(out, std::move(frame));
  };
  auto stream = client::open_stream_impl<ipc::TunnelInstallProgress>(
      "/v1/tunnel/install:stream", ipc::TunnelInstallParams{}, false, std::nullopt, json_output, out,
      std::move(handler));
  auto result = co_await client::race_interrupt(std::move(stream));
  co_return result;
}

// Same shape as install_stream, but this stream carries the create params, the resolved host and a
// confirmation.
boost::asio::awaitable<Result> create_stream(ipc::TunnelCreateParams params, std::string host, bool json_output,
                                             output::Output out) {
  client::FrameHandler<ipc::TunnelCreateProgress> handler = [json_output, out](CreateFrame frame) mutable {
    return json_output ? handle_create_frame_json(out, std::move(frame))
                       : handle_create_frame_plain(out, std::move(frame));
  };
  // Opening a tunnel publishes the container to the internet, so the daemon wants it confirmed;
  // the command asked for --yes before it got here.
  constexpr bool confirmed = true;
  auto stream = client::open_stream_impl<ipc::TunnelCreateProgress>(
      "/v1/tunnel/create:stream", params, confirmed, std::move(host), json_output, out, std::move(handler));
  auto result = co_await client::race_interrupt(std::move(stream));
  co_return result;
}

Result create(output::Output& out, const TunnelCreateCommand& command, Host flag, bool yes) {
  // Checked before anything else: a refused command must not leave a daemon running.
  if (!yes) return std::unexpected(CliError::other("tunnel create requires --yes"));
  // The daemon is ensured before host resolution and any targets call; if it cannot be started,
  // the command ends before anything is sent.
  auto daemon = daemon::ensure_daemon_running();
  if (!daemon) return std::unexpected(std::move(daemon).error());
  auto host = effective_host(std::move(flag));
  if (!host) return std::unexpected(std::move(host).error());

  // offered stays empty without --all; choose_selectors then ignores it and builds selectors from
  // --host-port.
  std::vector<ipc::TunnelTarget> offered;
  if (command.all) {
    // The host is copied, not moved, because the same host is needed again for the create stream.
    auto answer = post_targets(command.container, *host);
    if (!answer) return std::unexpected(std::move(answer).error());
    auto records = read_targets(*answer);
    if (!records) return std::unexpected(std::move(records).error());
    offered = std::move(*records);
  }
  auto selectors = choose_selectors(command, offered);
  if (!selectors) return std::unexpected(std::move(selectors).error());

  ipc::TunnelCreateParams params{command.container, std::move(*selectors), command.install};
  const bool json_output = command.json;
  // The lambda captures params, host and out by reference. This holds because run_async returns a
  // finished Result before create returns, and create_stream copies them into its own parameters.
  return run_async([&] { return create_stream(params, *host, json_output, out); });
}

}  // namespace

std::expected<std::vector<ipc::TunnelInfo>, CliError> read_tunnels(const json& answer) {
  return read_list<ipc::TunnelInfo>(answer);
}

std::expected<std::vector<ipc::TunnelTarget>, CliError> read_targets(const json& answer) {
  return read_list<ipc::TunnelTarget>(answer);
}

std::expected<std::vector<ipc::TunnelTargetSelector>, CliError> choose_selectors(
    const TunnelCreateCommand& command, const std::vector<ipc::TunnelTarget>& targets) {
  std::vector<ipc::TunnelTargetSelector> selectors;
  if (command.all) {
    for (const auto& target : targets) {
      if (target.eligible) selectors.push_back({target.host_ip, target.host_port});
    }
    if (selectors.empty()) return std::unexpected(CliError::other("tunnel create --all found no eligible targets"));
    return selectors;
  }
  if (command.host_port.empty()) {
    return std::unexpected(CliError::other("tunnel create requires --all or at least one --host-port"));
  }
  // Duplicate --host-port values are not removed; each becomes its own selector.
  for (auto port : command.host_port) selectors.push_back({command.host_ip, port});
  return selectors;
}

// A missing pid shows as "-", and managed prints as the word true or false.
std::vector<std::string> tunnel_row(const ipc::TunnelInfo& tunnel) {
  return {tunnel.host_id,
          container_cell(tunnel.container_name, tunnel.container_id),
          tunnel.host_ip,
          std::to_string(tunnel.host_port),
          std::to_string(tunnel.container_port),
          tunnel.url,
          tunnel.pid ? std::to_string(*tunnel.pid) : "-",
          tunnel.managed ? "true" : "false"};
}

std::vector<std::string> target_row(const ipc::TunnelTarget& target) {
  // The reason alone decides the status; the daemon's "eligible" flag is not second-guessed.
  const std::string status =
      target.ineligible_reason ? std::string(ipc::diagnostic_name(*target.ineligible_reason)) : "eligible";
  // Seven cells, laid out in the same order as the headers in render_targets.
  return {target.host_id,
          container_cell(target.container_name, target.container_id),
          target.host_ip,
          std::to_string(target.host_port),
          std::to_string(target.container_port),
          target.protocol,
          status};
}

std::string render_tunnels(const std::vector<ipc::TunnelInfo>& tunnels) {
  if (tunnels.empty()) return "(empty)";
  std::vector<output::Row> rows;
  for (const auto& tunnel : tunnels) rows.push_back(tunnel_row(tunnel));
  // The header count and order must stay in step with tunnel_row, since each row is laid under
  // these headers.
  return output::render_table({"HOST", "CONTAINER", "BIND", "HOST PORT", "CONTAINER PORT", "URL", "PID", "MANAGED"},
                              rows);
}

std::string render_targets(const std::vector<ipc::TunnelTarget>& targets) {
  if (targets.empty()) return "(empty)";
  std::vector<output::Row> rows;
  for (const auto& target : targets) rows.push_back(target_row(target));
  return output::render_table({"HOST", "CONTAINER", "BIND", "HOST PORT", "CONTAINER PORT", "PROTO", "STATUS"}, rows);
}

// Each install step maps to one line. A download with a known total prints like "downloading
// cloudflared 1024/4096 bytes", otherwise only the bytes so far. The final else takes every
// remaining alternative, which must offer binary_path and an optional version.
std::string install_line(const ipc::TunnelInstallProgress& progress) {
  return std::visit(
      [](const auto& step) -> std::string {
        using S = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<S, ipc::TunnelInstallResolvingRelease>) {
          return "resolving cloudflared release";
        } else if constexpr (std::is_same_v<S, ipc::TunnelInstallDownloading>) {
          if (step.total) return fmt::format("downloading cloudflared {}/{} bytes", step.bytes, *step.total);
          return fmt::format("downloading cloudflared {} bytes", step.bytes);
        } else if constexpr (std::is_same_v<S, ipc::TunnelInstallVerifying>) {
          return "verifying cloudflared checksum";
        } else if constexpr (std::is_same_v<S, ipc::TunnelInstallExtracting>) {
          return "extracting cloudflared";
        } else {
          if (step.version) return fmt::format("installed {} ({})", step.binary_path, *step.version);
          return fmt::format("installed {}", step.binary_path);
        }
      },
      progress.value);
}

// The frame line is written before the error check, so an error frame is still echoed as JSON
// before the command fails. Returning false keeps the stream going.
client::HandlerResult handle_create_frame_json(output::Output& out, CreateFrame frame) {
  client::print_frame_line(out, frame);
  if (auto failure = frame_failure(frame.error())) return std::unexpected(std::move(*failure));
  return false;
}

// In plain mode the error check comes first, so an error frame prints nothing. Frames with no
// data, and progress kinds other than active or already active, print nothing and keep the stream
// going.
client::HandlerResult handle_create_frame_plain(output::Output& out, CreateFrame frame) {
  if (auto failure = frame_failure(frame.error())) return std::unexpected(std::move(*failure));
  const auto* progress = frame.data();
  if (progress == nullptr) return false;
  // A newly opened tunnel and one found already open print the same row, its cells joined by two
  // spaces.
  if (const auto* opened = std::get_if<ipc::TunnelCreateActive>(&progress->value)) {
    out.line(join_cells(tunnel_row(opened->tunnel)));
  } else if (const auto* open = std::get_if<ipc::TunnelCreateAlreadyActive>(&progress->value)) {
    out.line(join_cells(tunnel_row(open->tunnel)));
  }
  return false;
}

client::HandlerResult handle_install_frame_json(output::Output& out, InstallFrame frame) {
  client::print_frame_line(out, frame);
  if (auto failure = frame_failure(frame.error())) return std::unexpected(std::move(*failure));
  return false;
}

client::HandlerResult handle_install_frame_plain(output::Output& out, InstallFrame frame) {
  if (auto failure = frame_failure(frame.error())) return std::unexpected(std::move(*failure));
  // Frames without data print nothing.
  if (const auto* progress = frame.data()) out.line(install_line(*progress));
  return false;
}

// The host is moved into the one branch that runs; the status and install branches never use it.
Result run(output::Output& out, TunnelSubcommand command, Host host, bool yes, bool pretty) {
  return std::visit(
      [&](auto& sub) -> Result {
        using C = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<C, TunnelStatusCommand>) {
          return status(out, sub, pretty);
        } else if constexpr (std::is_same_v<C, TunnelInstallCommand>) {
          // The tool is the daemon's: the install goes without a host whatever --host says.
          const bool json_output = sub.json;
          return run_async([&] { return install_stream(json_output, out); });
        } else if constexpr (std::is_same_v<C, TunnelTargetsCommand>) {
          return targets(out, sub, std::move(host), pretty);
        } else if constexpr (std::is_same_v<C, TunnelCreateCommand>) {
          return create(out, sub, std::move(host), yes);
        } else if constexpr (std::is_same_v<C, TunnelListCommand>) {
          return list(out, sub, std::move(host), pretty);
        } else if constexpr (std::is_same_v<C, TunnelCloseCommand>) {
          // Close picks one tunnel by container, bind address and host port. The last branch,
          // reached for any other subcommand type, sends tunnel_close_container with the container
          // alone.
          return close_and_print(out, "tunnel_close",
                                 ipc::TunnelCloseParams{sub.container, sub.host_ip, sub.host_port}, std::move(host),
                                 pretty);
        } else {
          return close_and_print(out, "tunnel_close_container", ipc::TunnelCloseContainerParams{sub.container},
                                 std::move(host), pretty);
        }
      },
      command);
}

}  // namespace kestrelyn::cli::commands::tunnel
