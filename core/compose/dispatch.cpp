/*
 * Routes each compose request to its handler and shapes the answer as JSON or a dispatch error.
 * Listing and removal use the host's engine API through host->docker(); up, start, stop and
 * restart go through run_verb, which detects the runtime, builds the tool's command line from the
 * global options, appends the verb and runs it to its end. Deployment detects the runtime and
 * hands the request to deploy. Each CoreError is converted by from_core_error here, at the
 * procedure edge. The pull stream is opened apart from the other requests, on the calling
 * coroutine's executor.
 */
#include "core/compose/dispatch.hpp"

#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "core/compose/command_line.hpp"
#include "core/compose/deploy.hpp"
#include "core/compose/progress.hpp"
#include "core/compose/projects.hpp"
#include "core/host_resolver/runtime_context.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::compose {

namespace asio = boost::asio;
using backend_host::ComposeDispatch;
using backend_host::DispatchError;
using backend_host::DispatchResult;
using backend_host::HostContext;

namespace {

// Wraps a core error as the dispatch failure that every handler here returns.
DispatchResult failed(const error::CoreError& error) { return std::unexpected(backend_host::from_core_error(error)); }

// One CLI-based procedure: the verb and its arguments after the global options.
struct Verb {
  // The global options, turned into the command line by build_compose_command before args are
  // appended.
  ipc::ComposeGlobalOptions options;
  // The verb first, then its flag or service, appended after the global options in this order.
  std::vector<std::string> args;
  // Kept beside args so run_verb can check the value before anything runs.
  std::optional<std::string> service;
};

// Puts the service after the verb: "restart" with service "web" gives args {"restart", "web"};
// without a service the verb applies to the whole project.
Verb with_service(const char* verb, ipc::ComposeGlobalOptions options, std::optional<std::string> service) {
  Verb out{std::move(options), {verb}, service};
  if (service) out.args.push_back(std::move(*service));
  return out;
}

asio::awaitable<DispatchResult> run_verb(HostContext host, Verb verb, async::CancellationToken token) {
  // Checked first, so a service such as "-v" is refused before runtime detection or any process
  // start.
  if (verb.service) {
    if (auto checked = check_value("service", *verb.service); !checked) co_return failed(checked.error());
  }
  auto runtime = co_await host_resolver::detect_runtime_context(host, token);
  if (!runtime) co_return failed(runtime.error());
  // Only Docker and Podman pass; other engines stop here before any command is built.
  if (auto allowed = compose_cli_allowed(*runtime); !allowed) co_return failed(allowed.error());
  auto command = build_compose_command(host->client, *runtime, verb.options);
  if (!command) co_return failed(command.error());
  for (auto& arg : verb.args) command->arg(std::move(arg));
  // The working folder from the options is applied only after every argument is in place.
  apply_working_dir(*command, verb.options.working_dir);
  auto output = co_await execute_compose_command(std::move(*command), runtime->kind);
  if (!output) co_return failed(output.error());
  // The tool's standard output is answered as one JSON string.
  co_return ipc::Json(std::move(*output));
}

asio::awaitable<DispatchResult> list(HostContext host, async::CancellationToken token) {
  // Fails when the host offers no engine API, as for a host served by Apple's tool.
  auto engine = host->docker();
  if (!engine) co_return failed(engine.error());
  auto projects = co_await list_projects(std::move(*engine), std::move(token));
  if (!projects) co_return failed(projects.error());
  ipc::Json out = ipc::Json::array();
  // Each project becomes its JSON tree, in the name order group_projects produces.
  for (const auto& project : *projects) out.push_back(ipc::to_tree(project));
  co_return out;
}

asio::awaitable<DispatchResult> remove(HostContext host, ipc::ComposeRemoveParams params,
                                       async::CancellationToken token) {
  auto engine = host->docker();
  if (!engine) co_return failed(engine.error());
  auto summary = co_await remove_project(std::move(*engine), std::move(params), std::move(token));
  if (!summary) co_return failed(summary.error());
  // The removal summary text is answered as one JSON string.
  co_return ipc::Json(std::move(*summary));
}

asio::awaitable<DispatchResult> deploy_stack(HostContext host, ipc::DeployComposeStackParams params,
                                             async::CancellationToken token) {
  // The token is consumed by runtime detection alone; deploy takes none, so the deployment itself
  // is not tied to it.
  auto runtime = co_await host_resolver::detect_runtime_context(host, std::move(token));
  if (!runtime) co_return failed(runtime.error());
  // No tool path is passed, so deploy locates the docker tool itself.
  auto deployed = co_await deploy(host->client, std::move(*runtime), std::move(params));
  if (!deployed) co_return failed(deployed.error());
  co_return ipc::to_tree(*deployed);
}

}  // namespace

// Tests each request alternative in turn; anything not matched above is taken to be DeployStack.
asio::awaitable<DispatchResult> dispatch_compose(HostContext host, ComposeDispatch request,
                                                 async::CancellationToken token) {
  if (std::holds_alternative<ComposeDispatch::ListProjects>(request.value)) {
    auto answer = co_await list(std::move(host), std::move(token));
    co_return answer;
  }
  if (auto* up = std::get_if<ComposeDispatch::Up>(&request.value)) {
    Verb verb{std::move(up->params.options), {"up"}, std::nullopt};
    // Detached by default: an absent detach adds "-d", and only an explicit false runs up in the
    // foreground, where the call waits for the tool to end.
    if (up->params.detach.value_or(true)) verb.args.emplace_back("-d");
    auto answer = co_await run_verb(std::move(host), std::move(verb), std::move(token));
    co_return answer;
  }
  if (auto* restart = std::get_if<ComposeDispatch::Restart>(&request.value)) {
    auto verb = with_service("restart", std::move(restart->params.options), std::move(restart->params.service));
    auto answer = co_await run_verb(std::move(host), std::move(verb), std::move(token));
    co_return answer;
  }
  if (auto* stop = std::get_if<ComposeDispatch::Stop>(&request.value)) {
    auto verb = with_service("stop", std::move(stop->params.options), std::move(stop->params.service));
    auto answer = co_await run_verb(std::move(host), std::move(verb), std::move(token));
    co_return answer;
  }
  if (auto* start = std::get_if<ComposeDispatch::Start>(&request.value)) {
    auto verb = with_service("start", std::move(start->params.options), std::move(start->params.service));
    auto answer = co_await run_verb(std::move(host), std::move(verb), std::move(token));
    co_return answer;
  }
  if (auto* removal = std::get_if<ComposeDispatch::Remove>(&request.value)) {
    auto answer = co_await remove(std::move(host), std::move(removal->params), std::move(token));
    co_return answer;
  }
  auto& stack = std::get<ComposeDispatch::DeployStack>(request.value);
  auto answer = co_await deploy_stack(std::move(host), std::move(stack.params), std::move(token));
  co_return answer;
}

asio::awaitable<std::expected<streaming::FrameStream, DispatchError>> open_compose_pull(
    HostContext host, ipc::ComposePullParams params, async::CancellationToken token) {
  // Detection failures are answered as a dispatch error before any stream exists.
  auto runtime = co_await host_resolver::detect_runtime_context(host, token);
  if (!runtime) co_return std::unexpected(backend_host::from_core_error(runtime.error()));
  // The stream and its child process are driven by the executor of the calling coroutine.
  auto executor = co_await asio::this_coro::executor;
  auto started = progress::pull(std::move(executor), host->client, std::move(*runtime), std::move(params),
                                std::move(token));
  // pull's own refusals (engine, service value, missing tool) also come back here as errors; later
  // failures arrive as the stream's error frame.
  if (!started) co_return std::unexpected(backend_host::from_core_error(started.error()));
  co_return streaming::FrameStream(std::move(*started));
}

}  // namespace kestrelyn::compose
