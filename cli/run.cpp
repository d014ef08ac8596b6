/*
 * Runs a parsed command. main_entry parses the arguments, and run checks the terminal requirement,
 * starts the daemon when needs_daemon asks for it, then hands off to dispatch. Any error comes
 * back to main_entry, which prints it and turns it into an exit code. needs_daemon keeps host,
 * WSL, the container terminal, tunnel creation and Kubernetes cluster or namespace selection from
 * starting the daemon.
 */
#include "cli/run.hpp"

#include <iostream>

#include "cli/command_line/parse.hpp"
#include "cli/daemon/daemon_start.hpp"
#include "cli/dispatch/dispatch.hpp"
#include "cli/terminal/tty.hpp"

namespace kestrelyn::cli {

namespace {

bool is_container_terminal(const Cli& cli) {
  const auto* family = std::get_if<ContainerCommands>(&cli.command);
  return family != nullptr && std::holds_alternative<TerminalCommand>(family->command);
}

bool is_local_k8s_selection(const K8sCommands& k8s) {
  if (const auto* cluster = std::get_if<K8sClusterCommands>(&k8s.command)) {
    // Among cluster and namespace commands only listing reaches the daemon; the others count as
    // local selections.
    return !std::holds_alternative<K8sClusterListCommand>(cluster->command);
  }
  if (const auto* names = std::get_if<K8sNamespaceCommands>(&k8s.command)) {
    return !std::holds_alternative<K8sNamespaceListCommand>(names->command);
  }
  return false;
}

}  // namespace

bool needs_daemon(const Cli& cli) {
  if (is_container_terminal(cli)) return false;
  if (std::holds_alternative<HostCommands>(cli.command)) return false;
  if (std::holds_alternative<WslCommands>(cli.command)) return false;
  if (const auto* tunnel = std::get_if<TunnelCommands>(&cli.command)) {
    return !std::holds_alternative<TunnelCreateCommand>(tunnel->command);
  }
  if (const auto* k8s = std::get_if<K8sCommands>(&cli.command)) return !is_local_k8s_selection(*k8s);
  return true;
}

std::expected<void, error::CliError> run(Cli cli, output::Output& out) {
  // The TTY check comes before the daemon start, so a refused terminal command never launches the
  // daemon.
  if (is_container_terminal(cli) && !terminal::stdin_stdout_is_tty()) {
    return std::unexpected(error::CliError::terminal_requires_tty());
  }
  if (needs_daemon(cli)) {
    // Only the failure matters here: handlers read the discovery file again when they call.
    auto daemon = daemon::ensure_daemon_running();
    if (!daemon) return std::unexpected(daemon.error());
  }
  return dispatch(std::move(cli), out);
}

int main_entry(int argc, char** argv) {
  // Skips the program name; min(argc, 1) keeps the range empty rather than invalid when argc is 0.
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  auto parsed = command_line::parse(args, std::cout, std::cerr);
  // A parser exit ends the program with the parser's own code, and nothing is printed through
  // Output.
  if (auto* exit = std::get_if<command_line::ParserExit>(&parsed)) return exit->code;
  output::Output out;
  auto result = run(std::move(std::get<Cli>(parsed)), out);
  if (!result) {
    out.print_error(result.error());
    return error::exit_code(result.error());
  }
  return 0;
}

}  // namespace kestrelyn::cli
