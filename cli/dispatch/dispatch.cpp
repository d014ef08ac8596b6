/*
 * Routes a parsed command line to the command that runs it. dispatch takes the global host, --yes
 * and --pretty from the Cli, then visits the top-level command variant. Each group (container,
 * image, volume, network, compose, system, host) has a helper that visits its own subcommand
 * variant and forwards the fields each command needs. Commands that hand back a JSON value go
 * through print_json. Streaming commands such as logs, pull or terminal get their whole command
 * moved in, and none of them gets the pretty flag.
 */
#include "cli/dispatch/dispatch.hpp"

#include "cli/commands/call.hpp"
#include "cli/commands/compose.hpp"
#include "cli/commands/container.hpp"
#include "cli/commands/events.hpp"
#include "cli/commands/host.hpp"
#include "cli/commands/hub.hpp"
#include "cli/commands/image.hpp"
#include "cli/commands/k8s.hpp"
#include "cli/commands/network.hpp"
#include "cli/commands/schema.hpp"
#include "cli/commands/system.hpp"
#include "cli/commands/trivy.hpp"
#include "cli/commands/tunnel.hpp"
#include "cli/commands/volume.hpp"
#include "cli/commands/wsl.hpp"

namespace kestrelyn::cli {

namespace {

using Result = std::expected<void, error::CliError>;
using Host = std::optional<std::string>;

// Merges the lambdas into one visitor. std::visit needs one lambda that accepts each alternative,
// and all of them must return the same type (Result here), so a new subcommand fails to compile
// until a lambda for it is added.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// An error from the command passes through unchanged and nothing is printed; on success the whole
// JSON value is printed once.
Result print_json(output::Output& out, std::expected<nlohmann::json, error::CliError> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  out.print_json(*answer);
  return {};
}

// The subcommand is taken by value, and its alternatives are bound by non-const reference, so the
// streaming ones (backup, restore, logs, stats, terminal) can have their storage moved out. Of
// these five, only restore gets --yes.
Result container(output::Output& out, ContainerSubcommand command, Host host, bool yes,
                 bool pretty) {
  namespace c = commands::container;
  return std::visit(
      Overloaded{
          [&](ContainerListCommand&) { return c::list(out, host, pretty); },
          [&](ContainerInspectCommand& r) { return c::inspect(out, r.name, host, pretty); },
          [&](ContainerBackupTargetsCommand& r) {
            // Backup targets are looked up by the container's name, like inspect.
            return c::backup_targets(out, r.name, host, pretty);
          },
          [&](BackupPreviewCommand& r) { return c::backup_preview(out, r.archive, host, pretty); },
          [&](BackupCommand& r) { return c::backup(out, std::move(r), host); },
          [&](RestoreCommand& r) { return c::restore(out, std::move(r), host, yes); },
          [&](ContainerStartCommand& r) { return c::start(out, r.name, host, pretty); },
          [&](ContainerStopCommand& r) { return c::stop(out, r.name, r.timeout, host, pretty); },
          [&](ContainerRestartCommand& r) {
            // The same timeout field as stop is passed on for the restart.
            return c::restart(out, r.name, r.timeout, host, pretty);
          },
          [&](ContainerPauseCommand& r) { return c::pause(out, r.name, host, pretty); },
          [&](ContainerUnpauseCommand& r) { return c::unpause(out, r.name, host, pretty); },
          [&](ContainerRemoveCommand& r) {
            // Removal gets both flags as parsed, plus --yes for the confirmation.
            return c::remove(out, r.name, r.force, r.volumes, host, yes, pretty);
          },
          [&](ContainerRenameCommand& r) {
            return c::rename(out, r.name, r.new_name, host, pretty);
          },
          [&](ContainerCreateCommand& r) {
            // Create forwards name, image, platform and config untouched; what they default to is
            // left to the command.
            return c::create(out, r.name, r.image, r.platform, r.config, host, pretty);
          },
          [&](ContainerCommitCommand& r) {
            // Only the pause flag goes through given; the other commit fields are passed as
            // parsed.
            return c::commit(out, r.name, r.repo, r.tag, r.comment, r.author, given(r.pause), host,
                             pretty);
          },
          [&](LogsCommand& r) { return c::logs(out, std::move(r), host); },
          [&](StatsCommand& r) { return c::stats(out, r.container, host); },
          [&](TerminalCommand& r) { return c::terminal(out, std::move(r), host); },
      },
      command);
}

// Mirrors the container helper. Removing and pruning get --yes, and pull, push and build take
// their whole command by move.
Result image(output::Output& out, ImageSubcommand command, Host host, bool yes, bool pretty) {
  namespace i = commands::image;
  return std::visit(
      Overloaded{
          [&](ImageListCommand&) { return i::list(out, host, pretty); },
          [&](ImageInspectCommand& r) { return i::inspect(out, r.image, host, pretty); },
          [&](ImageRemoveCommand& r) {
            return i::remove(out, r.image, r.force, r.noprune, host, yes, pretty);
          },
          [&](ImageTagCommand& r) { return i::tag(out, r.image, r.repo, r.tag, host, pretty); },
          [&](ImageHistoryCommand& r) { return i::history(out, r.image, host, pretty); },
          [&](ImageSearchCommand& r) { return i::search(out, r.term, host, pretty); },
          [&](ImagePruneCommand& r) { return i::prune(out, r.filter, host, yes, pretty); },
          [&](ImageExportCommand& r) {
            // Export writes the image to the save path given on the command line.
            return i::export_image(out, r.image, r.save_path, host, pretty);
          },
          [&](ImageImportCommand& r) {
            // Import reads from the source given on the command line, with the quiet flag passed
            // through given.
            return i::import_image(out, r.source, given(r.quiet), host, pretty);
          },
          [&](ImagePullCommand& r) { return i::pull(out, std::move(r), host); },
          [&](ImagePushCommand& r) { return i::push(out, std::move(r), host); },
          [&](ImageBuildCommand& r) { return i::build(out, std::move(r), host); },
      },
      command);
}

// Only remove and prune get --yes; the rest act without a confirmation.
Result volume(output::Output& out, VolumeSubcommand command, Host host, bool yes, bool pretty) {
  namespace v = commands::volume;
  return std::visit(
      Overloaded{
          [&](VolumeListCommand&) { return v::list(out, host, pretty); },
          [&](VolumeInspectCommand& r) { return v::inspect(out, r.name, host, pretty); },
          [&](VolumeCreateCommand& r) {
            // Driver options and labels go on as parsed, in the form the parser gave them.
            return v::create(out, r.name, r.driver, r.driver_opt, r.label, host, pretty);
          },
          [&](VolumeRemoveCommand& r) {
            return v::remove(out, r.name, given(r.force), host, yes, pretty);
          },
          [&](VolumePruneCommand& r) { return v::prune(out, r.filter, host, yes, pretty); },
      },
      command);
}

// Only remove gets --yes. The boolean flags of create, and force of disconnect, pass through
// given.
Result network(output::Output& out, NetworkSubcommand command, Host host, bool yes, bool pretty) {
  namespace n = commands::network;
  return std::visit(
      Overloaded{
          [&](NetworkListCommand&) { return n::list(out, host, pretty); },
          [&](NetworkInspectCommand& r) { return n::inspect(out, r.id, host, pretty); },
          [&](NetworkCreateCommand& r) {
            return n::create(out, r.name, r.driver, given(r.internal), given(r.attachable),
                             given(r.ingress), given(r.enable_ipv6), r.option, r.label, host,
                             pretty);
          },
          [&](NetworkRemoveCommand& r) { return n::remove(out, r.id, host, yes, pretty); },
          [&](NetworkConnectCommand& r) {
            return n::connect(out, r.id, r.container, host, pretty);
          },
          [&](NetworkDisconnectCommand& r) {
            return n::disconnect(out, r.id, r.container, given(r.force), host, pretty);
          },
      },
      command);
}

// true with --detach, false with --attach alone, absent with neither.
std::optional<bool> detach_choice(const ComposeUpCommand& command) {
  // --detach is checked first, so giving both flags still means true. For example, --detach
  // --attach gives true, --attach alone gives false, and neither gives nullopt.
  if (command.detach) return true;
  if (command.attach) return false;
  return std::nullopt;
}

// Only remove gets --yes. Pull takes its whole command by move, and up gets the three-way detach
// choice in place of the raw flags.
Result compose(output::Output& out, ComposeSubcommand command, Host host, bool yes, bool pretty) {
  namespace c = commands::compose;
  return std::visit(
      Overloaded{
          [&](ComposeListCommand&) { return c::list(out, host, pretty); },
          [&](ComposePullCommand& r) { return c::pull(out, std::move(r), host); },
          [&](ComposeUpCommand& r) {
            // The global compose options go on unchanged, with the detach choice worked out above.
            return c::up(out, r.global, detach_choice(r), host, pretty);
          },
          [&](ComposeRestartCommand& r) {
            return c::restart(out, r.global, r.service, host, pretty);
          },
          [&](ComposeStopCommand& r) { return c::stop(out, r.global, r.service, host, pretty); },
          [&](ComposeStartCommand& r) { return c::start(out, r.global, r.service, host, pretty); },
          [&](ComposeRemoveCommand& r) {
            // The remove_volumes flag is passed as parsed, not through given.
            return c::remove(out, r.project_name, r.remove_volumes, host, yes, pretty);
          },
          [&](ComposeDeployCommand& r) {
            return c::deploy(out, r.project_name, r.compose_file, r.env, host, pretty);
          },
      },
      command);
}

// df and info only read. prune gets --yes, and each of its five categories passes through given.
Result system(output::Output& out, SystemSubcommand command, Host host, bool yes, bool pretty) {
  namespace s = commands::system;
  return std::visit(
      Overloaded{
          [&](SystemDfCommand&) { return s::df(out, host, pretty); },
          [&](SystemInfoCommand&) { return s::info(out, host, pretty); },
          [&](SystemPruneCommand& r) {
            // Each category is chosen separately, and the order of arguments matters: containers,
            // images, networks, volumes, build cache.
            return s::prune(out, given(r.containers), given(r.images), given(r.networks),
                            given(r.volumes), given(r.build_cache), host, yes, pretty);
          },
          // The latency probe measures an address, not an engine host.
          [&](SystemPingCommand& r) { return s::ping(out, r.address, pretty); },
      },
      command);
}

// Neither host subcommand receives the global host option; both results are printed as JSON by
// print_json.
Result host_command(output::Output& out, HostSubcommand command) {
  return std::visit(Overloaded{
                        [&](HostCurrentCommand&) { return print_json(out, commands::host::current()); },
                        [&](HostUseCommand& r) {
                          return print_json(out, commands::host::use_host(r.host_id));
                        },
                    },
                    command);
}

}  // namespace

// The Cli is taken by value so its parts can be moved out. host, yes and pretty are read before
// the visit, because the visitor then moves out the alternative held in cli.command.
std::expected<void, error::CliError> dispatch(Cli cli, output::Output& out) {
  auto host = std::move(cli.host);
  const bool yes = cli.yes;
  const bool pretty = cli.pretty;
  // hub, trivy, schema, the host group and wsl are never given the host option. call, trivy,
  // tunnel and the groups with destructive subcommands get --yes.
  return std::visit(
      Overloaded{
          [&](ComposeCommands& r) { return compose(out, std::move(r.command), host, yes, pretty); },
          [&](ContainerCommands& r) {
            return container(out, std::move(r.command), host, yes, pretty);
          },
          [&](EventsCommand& r) { return commands::events::run(out, std::move(r), host); },
          [&](HostCommands& r) { return host_command(out, std::move(r.command)); },
          [&](commands::hub::HubCommand& r) { return commands::hub::run(out, std::move(r)); },
          [&](ImageCommands& r) { return image(out, std::move(r.command), host, yes, pretty); },
          [&](K8sCommands& r) {
            // k8s commands get the host and pretty but not --yes.
            return commands::k8s::run(out, std::move(r.command), host, pretty);
          },
          [&](NetworkCommands& r) { return network(out, std::move(r.command), host, yes, pretty); },
          [&](SchemaCommand& r) {
            // The RPC name and format are moved into the schema lookup; its JSON answer is printed
            // as one value.
            return print_json(out, commands::schema::run(std::move(r.rpc), std::move(r.format)));
          },
          [&](CallCommand& r) {
            // A raw call is the only JSON-returning command given both --yes and the host.
            return print_json(
                out, commands::call::run(std::move(r.rpc), std::move(r.params), yes, host));
          },
          [&](SystemCommands& r) { return system(out, std::move(r.command), host, yes, pretty); },
          [&](commands::trivy::TrivyCommand& r) {
            // trivy gets neither host nor pretty, only --yes.
            return commands::trivy::run(out, std::move(r), yes);
          },
          [&](TunnelCommands& r) {
            // Tunnel commands get all three global options along with their subcommand.
            return commands::tunnel::run(out, std::move(r.command), host, yes, pretty);
          },
          [&](VolumeCommands& r) { return volume(out, std::move(r.command), host, yes, pretty); },
          [&](WslCommands& r) { return commands::wsl::run(out, std::move(r.command), yes, pretty); },
      },
      cli.command);
}

}  // namespace kestrelyn::cli
