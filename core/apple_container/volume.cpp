/*
 * Runs the tool's volume subcommands and turns their outcomes into core results. Caller-supplied
 * names and map keys are checked with plain_value before any run. Run and parse failures are
 * converted with to_core_error. create makes the volume and then calls inspect, so it answers with
 * the tool's own record. prune reads the status and both output streams itself and leaves the
 * interpretation to parse_prune_output.
 */
#include "core/apple_container/volume.hpp"

#include <utility>

#include "base/text/utf8.hpp"
#include "core/apple_container/plain_value.hpp"
#include "core/apple_container/volume_output.hpp"

namespace kestrelyn::apple_container::volume {

namespace asio = boost::asio;
using ipc::Json;

namespace {

CoreError core(const error::AppleContainerError& failure) { return error::to_core_error(failure); }

// "key=value" after `flag` for every entry; a key that would read as an option is refused.
std::expected<void, CoreError> add_pairs(cli::Args& args, const char* flag, std::string_view what,
                                         const std::optional<std::map<std::string, std::string>>& pairs) {
  // An absent map adds nothing. On the first bad key, the pairs already appended stay in args;
  // every caller then returns the error and drops args.
  if (!pairs) return {};
  for (const auto& [key, value] : *pairs) {
    if (auto plain = plain_value(what, key); !plain) return plain;
    args.emplace_back(flag);
    args.push_back(key + "=" + value);
  }
  return {};
}

}  // namespace

asio::awaitable<std::expected<Json, CoreError>> list(Tool tool) {
  cli::Args args{"volume", "list", "--format", "json"};
  auto listed = co_await tool.run_bytes(std::move(args));
  if (!listed) co_return std::unexpected(core(listed.error()));
  auto volumes = parse_list(*listed);
  if (!volumes) co_return std::unexpected(core(volumes.error()));
  co_return std::move(*volumes);
}

asio::awaitable<std::expected<Json, CoreError>> inspect(Tool tool, std::string name) {
  if (auto plain = plain_value("name", name); !plain) co_return std::unexpected(plain.error());
  cli::Args args{"volume", "inspect", name};
  auto shown = co_await tool.run_bytes(std::move(args));
  if (!shown) co_return std::unexpected(core(shown.error()));
  auto volumes = read_volumes(*shown);
  if (!volumes) co_return std::unexpected(core(volumes.error()));
  // An empty array is reported as not found; when several come back, only the first is mapped.
  if (volumes->empty()) co_return std::unexpected(CoreError::not_found("volume not found: " + name));
  co_return map_volume(volumes->front());
}

asio::awaitable<std::expected<Json, CoreError>> create(Tool tool, ipc::CreateVolumeParams params) {
  if (auto plain = plain_value("name", params.name); !plain) co_return std::unexpected(plain.error());
  cli::Args args{"volume", "create"};
  // Labels go before driver options. A bad driver-option key is reported as "driverOpts".
  if (auto added = add_pairs(args, "--label", "label", params.labels); !added) {
    co_return std::unexpected(added.error());
  }
  if (auto added = add_pairs(args, "--opt", "driverOpts", params.driver_opts); !added) {
    co_return std::unexpected(added.error());
  }
  // The name comes last, after every option.
  args.push_back(params.name);
  auto created = co_await tool.run_unit(std::move(args));
  if (!created) co_return std::unexpected(core(created.error()));
  // The answer comes from a second run of the tool; if that inspect fails, create returns its
  // error even though the volume now exists.
  auto volume = co_await inspect(std::move(tool), std::move(params.name));
  co_return volume;
}

asio::awaitable<std::expected<void, CoreError>> remove(Tool tool, ipc::RemoveVolumeParams params) {
  if (auto plain = plain_value("name", params.name); !plain) co_return std::unexpected(plain.error());
  cli::Args args{"volume", "delete", std::move(params.name)};
  auto removed = co_await tool.run_unit(std::move(args));
  if (!removed) co_return std::unexpected(core(removed.error()));
  co_return std::expected<void, CoreError>{};
}

asio::awaitable<std::expected<kestrelyn::volume::PruneVolumesResponse, CoreError>> prune(Tool tool) {
  // args stays unmoved so fail can quote the command when the status is unsuccessful.
  const cli::Args args{"volume", "prune"};
  cli::Args run_args = args;
  // output hands back the status and both streams, so success is checked here.
  auto ran = co_await tool.output(std::move(run_args));
  if (!ran) co_return std::unexpected(core(ran.error()));
  if (!ran->status.success()) co_return std::unexpected(core(Tool::fail(args, *ran)));
  // The tool prints the names on one output and the size on the other: both are read, as one.
  std::string text = base::text::utf8_lossy(ran->out);
  // Standard error is appended after standard output, each read lossily, so invalid UTF-8 never
  // fails the prune.
  base::text::append_utf8_lossy(text, ran->err);
  co_return parse_prune_output(text);
}

}  // namespace kestrelyn::apple_container::volume
