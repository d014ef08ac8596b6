/*
 * Runs the tool's network subcommands and turns their outcomes into core results. Each procedure
 * first checks caller-supplied text with plain_value, so nothing runs when a value starts with
 * "-". It then builds the argument vector, runs the tool, and converts run or parse failures with
 * to_core_error. list and inspect map the tool's output through network_output, while create and
 * remove look only at whether the run succeeded.
 */
#include "core/apple_container/network.hpp"

#include <utility>

#include "core/apple_container/network_output.hpp"
#include "core/apple_container/plain_value.hpp"

namespace kestrelyn::apple_container::network {

namespace asio = boost::asio;
using ipc::Json;

namespace {

CoreError core(const error::AppleContainerError& failure) { return error::to_core_error(failure); }

}  // namespace

asio::awaitable<std::expected<Json, CoreError>> list(Tool tool) {
  cli::Args args{"network", "list", "--format", "json"};
  auto listed = co_await tool.run_bytes(std::move(args));
  if (!listed) co_return std::unexpected(core(listed.error()));
  auto networks = parse_list(*listed);
  if (!networks) co_return std::unexpected(core(networks.error()));
  co_return std::move(*networks);
}

asio::awaitable<std::expected<Json, CoreError>> inspect(Tool tool, std::string id) {
  if (auto plain = plain_value("id", id); !plain) co_return std::unexpected(plain.error());
  cli::Args args{"network", "inspect", id};
  auto shown = co_await tool.run_bytes(std::move(args));
  if (!shown) co_return std::unexpected(core(shown.error()));
  auto networks = read_networks(*shown);
  if (!networks) co_return std::unexpected(core(networks.error()));
  // An empty array from the tool is reported as not found; when several come back, only the first
  // is mapped.
  if (networks->empty()) co_return std::unexpected(CoreError::not_found("network not found: " + id));
  co_return map_network(networks->front());
}

asio::awaitable<std::expected<Json, CoreError>> create(Tool tool, ipc::CreateNetworkParams params) {
  if (auto plain = plain_value("name", params.name); !plain) co_return std::unexpected(plain.error());
  cli::Args args{"network", "create"};
  if (params.labels) {
    for (const auto& [key, value] : *params.labels) {
      // Only label keys are checked: each value sits after "=" inside an argument that begins with
      // its key.
      if (auto plain = plain_value("label", key); !plain) co_return std::unexpected(plain.error());
      args.emplace_back("--label");
      args.push_back(key + "=" + value);
    }
  }
  // An absent internal counts as false.
  if (params.internal.value_or(false)) args.emplace_back("--internal");
  // The name comes last, after every option.
  args.push_back(params.name);
  auto created = co_await tool.run_unit(std::move(args));
  if (!created) co_return std::unexpected(core(created.error()));
  // The requested name is echoed as Id; the tool's own output is not read.
  co_return Json{{"Id", params.name}, {"Warning", ""}};
}

asio::awaitable<std::expected<void, CoreError>> remove(Tool tool, std::string id) {
  if (auto plain = plain_value("id", id); !plain) co_return std::unexpected(plain.error());
  cli::Args args{"network", "delete", std::move(id)};
  auto removed = co_await tool.run_unit(std::move(args));
  if (!removed) co_return std::unexpected(core(removed.error()));
  co_return std::expected<void, CoreError>{};
}

}  // namespace kestrelyn::apple_container::network
