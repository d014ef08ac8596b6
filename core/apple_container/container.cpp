/*
 * Implements container list, inspect, create, start, stop, restart and remove for the Apple
 * engine. It builds the tool's argument vectors and maps the tool's errors to CoreError. Names go
 * through plain_value before they reach an argument vector. list and inspect parse the tool's
 * JSON, and create shapes an answer with Id and Warnings; the rest only need the tool to exit with
 * code 0.
 */
#include "core/apple_container/container.hpp"

#include <optional>
#include <string>
#include <utility>

#include "base/text/utf8.hpp"
#include "core/apple_container/container_output.hpp"
#include "core/apple_container/create_args.hpp"
#include "core/apple_container/plain_value.hpp"
#include "core/container/create_body.hpp"

namespace kestrelyn::apple_container::container {

namespace asio = boost::asio;
using ipc::Json;

namespace {

CoreError core(const error::AppleContainerError& failure) { return error::to_core_error(failure); }

// Discards standard output; only the exit status and its error matter.
asio::awaitable<std::expected<void, CoreError>> run_for_success(Tool tool, cli::Args args) {
  auto ran = co_await tool.run_unit(std::move(args));
  if (!ran) co_return std::unexpected(core(ran.error()));
  co_return std::expected<void, CoreError>{};
}

std::expected<cli::Args, CoreError> stop_args(const std::string& name, std::optional<std::int64_t> timeout) {
  // The name is checked before any argument is built, so both stop and restart reject it without
  // running the tool.
  if (auto plain = plain_value("name", name); !plain) return std::unexpected(plain.error());
  cli::Args args{"stop"};
  // Example: name web with timeout 5 gives stop --time 5 web; without a timeout it gives stop web.
  if (timeout) {
    args.emplace_back("--time");
    args.push_back(std::to_string(*timeout));
  }
  args.push_back(name);
  return args;
}

}  // namespace

asio::awaitable<std::expected<Json, CoreError>> list(Tool tool, ipc::ListContainersParams params) {
  cli::Args args{"list", "--format", "json"};
  // An absent all counts as false, so --all is added only when it is true.
  if (params.all.value_or(false)) args.emplace_back("--all");
  auto listed = co_await tool.run_bytes(std::move(args));
  if (!listed) co_return std::unexpected(core(listed.error()));
  auto summaries = parse_list(*listed);
  if (!summaries) co_return std::unexpected(core(summaries.error()));
  co_return std::move(*summaries);
}

asio::awaitable<std::expected<Json, CoreError>> inspect(Tool tool, ipc::InspectContainerConfigParams params) {
  if (auto plain = plain_value("name", params.name); !plain) co_return std::unexpected(plain.error());
  cli::Args args{"inspect", params.name};
  auto shown = co_await tool.run_bytes(std::move(args));
  if (!shown) co_return std::unexpected(core(shown.error()));
  auto document = parse_inspect(*shown);
  if (!document) co_return std::unexpected(core(document.error()));
  // An empty parse result is reported as not found, under the name that was asked for.
  if (!*document) co_return std::unexpected(CoreError::not_found("container not found: " + params.name));
  co_return std::move(**document);
}

asio::awaitable<std::expected<Json, CoreError>> create(Tool tool, ipc::CreateContainerParams params) {
  auto body = kestrelyn::container::decode_create_body(params.config);
  // Decoding failures come from the caller's input and surface as invalid_param; build_create_args
  // already returns a CoreError.
  if (!body) co_return std::unexpected(CoreError::invalid_param(std::move(body).error()));
  auto args = build_create_args(params.params.name, params.params.platform, *body);
  if (!args) co_return std::unexpected(std::move(args).error());
  // The raw run: the identifier comes from standard output when no name was asked for.
  cli::Args run_args = *args;
  auto ran = co_await tool.output(std::move(run_args));
  if (!ran) co_return std::unexpected(core(ran.error()));
  if (!ran->status.success()) co_return std::unexpected(core(Tool::fail(*args, *ran)));
  Json answer = Json::object();
  answer["Id"] = resolve_created_id(params.params.name, base::text::utf8_lossy(ran->out));
  // Warnings is always an empty array here.
  answer["Warnings"] = Json::array();
  co_return answer;
}

asio::awaitable<std::expected<void, CoreError>> start(Tool tool, ipc::StartContainerParams params) {
  if (auto plain = plain_value("name", params.name); !plain) co_return std::unexpected(plain.error());
  cli::Args args{"start", std::move(params.name)};
  auto started = co_await run_for_success(std::move(tool), std::move(args));
  co_return started;
}

asio::awaitable<std::expected<void, CoreError>> stop(Tool tool, ipc::StopContainerParams params) {
  auto args = stop_args(params.name, params.timeout);
  if (!args) co_return std::unexpected(std::move(args).error());
  auto stopped = co_await run_for_success(std::move(tool), std::move(*args));
  co_return stopped;
}

asio::awaitable<std::expected<void, CoreError>> restart(Tool tool, ipc::RestartContainerParams params) {
  auto args = stop_args(params.name, params.timeout ? std::optional<std::int64_t>(params.timeout->value) : std::nullopt);
  if (!args) co_return std::unexpected(std::move(args).error());
  // tool is copied for the stop so it can still be moved into the start.
  auto stopped = co_await run_for_success(tool, std::move(*args));
  // A failed stop returns its error without starting the container.
  if (!stopped) co_return stopped;
  // No second plain_value check here, because stop_args has already accepted this name.
  cli::Args start_args{"start", std::move(params.name)};
  auto started = co_await run_for_success(std::move(tool), std::move(start_args));
  co_return started;
}

asio::awaitable<std::expected<void, CoreError>> remove(Tool tool, ipc::RemoveContainerParams params) {
  if (auto plain = plain_value("name", params.name); !plain) co_return std::unexpected(plain.error());
  cli::Args args{"delete"};
  // --force is added only when options are present and ask for it.
  if (params.options && params.options->force) args.emplace_back("--force");
  args.push_back(std::move(params.name));
  auto removed = co_await run_for_success(std::move(tool), std::move(args));
  co_return removed;
}

}  // namespace kestrelyn::apple_container::container
