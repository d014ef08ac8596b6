/*
 * Prunes unused engine objects one category at a time. Containers, images, networks and volumes go
 * through POST /<category>/prune on the engine, while the build cache is pruned by running the
 * docker tool and reading its text output. Each answer is reduced to a count and a number of
 * reclaimed bytes, and these are collected into one SystemPruneResult together with their sum. A
 * single token is shared by every engine request of one prune call.
 */
#include "core/system/prune.hpp"

#include <cctype>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cli_resolver/cli_resolver.hpp"
#include "core/compose/command_line.hpp"
#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"
#include "core/process/child_process.hpp"
#include "core/system/engine_values.hpp"
#include "core/system/size_text.hpp"
#include "base/text/unicode_space.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::system {

namespace asio = boost::asio;
using error::CoreError;
using types::PruneCategoryResult;

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Works byte by byte through unsigned char, so bytes above 127 never reach tolower as negative
  // values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Splits on "\n" and drops one trailing "\r" per line, so CRLF output reads the same. For
  // example, "a\n\nb" gives "a", "", "b". A final newline adds no empty line, and empty text gives
  // no lines.
  while (start < text.size()) {
    auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

bool is_summary_line(std::string_view lower) {
  // These are compared against the lowered line, so the prefixes must be written in lower case.
  // "id " catches a column header row, and the others catch totals and warnings, none of which are
  // removed records.
  for (std::string_view prefix : {"id ", "total:", "total reclaimed space:", "deleted build cache objects:", "warning:"}) {
    if (lower.starts_with(prefix)) return true;
  }
  return false;
}

asio::awaitable<std::expected<ipc::Json, CoreError>> post_prune(Engine engine, const char* what,
                                                               async::CancellationToken token) {
  auto request = docker::Request::post({what, "prune"});
  auto answer = co_await engine->call_json(std::move(request), std::move(token));
  if (!answer) co_return std::unexpected(docker::to_core_error(answer.error()));
  co_return std::move(*answer);
}

// Image entries that only untagged a name freed nothing of their own.
std::uint64_t deleted_images(const ipc::Json& answer) {
  std::uint64_t count = 0;
  auto entries = answer.find("ImagesDeleted");
  // A missing or non-array member counts as zero. For [{"Untagged":"a:1"},{"Deleted":"sha256:x"}]
  // the count is 1.
  if (entries == answer.end() || !entries->is_array()) return 0;
  for (const auto& entry : *entries) {
    if (entry.is_object() && entry.contains("Deleted") && entry["Deleted"].is_string()) ++count;
  }
  return count;
}

}  // namespace

BuildCachePruned parse_build_cache_prune_output(std::string_view output) {
  BuildCachePruned pruned;
  const auto lines = lines_of(output);
  // Every non-blank line that is not a header, total or warning counts as one removed record.
  for (auto line : lines) {
    auto trimmed = base::text::trim_unicode_space(line);
    if (trimmed.empty() || is_summary_line(ascii_lower(trimmed))) continue;
    ++pruned.count;
  }
  // The search runs from the end, so the last total line wins. A total whose number does not parse
  // is skipped and the search moves upward; if none parses, bytes stays 0.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto trimmed = base::text::trim_unicode_space(*it);
    auto lower = ascii_lower(trimmed);
    if (!lower.starts_with("total reclaimed space:") && !lower.starts_with("total:")) continue;
    // The prefix checks guarantee a ':' here. For "Total: 1.5GB" the text after it parses to
    // 1500000000.
    if (auto bytes = parse_docker_size_bytes(trimmed.substr(trimmed.find(':') + 1))) {
      pruned.bytes = *bytes;
      break;
    }
  }
  return pruned;
}

asio::awaitable<std::expected<BuildCachePruned, CoreError>> prune_build_cache(
    state::DockerClient endpoint, std::optional<std::filesystem::path> docker) {
  if (!docker) {
    // Runs only when no tool path was given. A lookup failure ends the call before anything runs.
    auto located = cli_resolver::ResolvedCli::discover("docker");
    if (!located) co_return std::unexpected(cli_resolver::to_core_error(located.error()));
    docker = located->path();
  }
  process::Command command{*docker, {"builder", "prune", "--force"}, {}, std::nullopt};
  // Points the tool at the endpoint's engine.
  compose::apply_docker_host(command, endpoint);
  auto ran = co_await process::run(std::move(command));
  if (!ran) co_return std::unexpected(CoreError::io(ran.error()));
  // The error message prefers trimmed standard error, then trimmed standard output, then a fixed
  // text, so it is never empty.
  if (!ran->status.success()) {
    auto err = base::text::utf8_lossy(ran->err);
    auto out = base::text::utf8_lossy(ran->out);
    std::string message(base::text::trim_unicode_space(err));
    if (message.empty()) message = base::text::trim_unicode_space(out);
    if (message.empty()) message = "Docker build cache prune failed";
    co_return std::unexpected(CoreError::other(std::move(message)));
  }
  co_return parse_build_cache_prune_output(base::text::utf8_lossy(ran->out));
}

asio::awaitable<std::expected<types::SystemPruneResult, CoreError>> prune(Engine engine, state::DockerClient endpoint,
                                                                          ipc::SystemPruneParams params,
                                                                          async::CancellationToken token) {
  types::SystemPruneResult result;
  // An absent flag counts as false, and a skipped category keeps its zero count and bytes.
  if (params.containers.value_or(false)) {
    auto answer = co_await post_prune(engine, "containers", token);
    if (!answer) co_return std::unexpected(answer.error());
    // The token is copied, not moved, because every later category reuses it. Bytes default to 0
    // when SpaceReclaimed is missing.
    result.containers = {array_size(*answer, "ContainersDeleted"), integer_or(*answer, "SpaceReclaimed", 0)};
  }
  if (params.images.value_or(false)) {
    auto answer = co_await post_prune(engine, "images", token);
    if (!answer) co_return std::unexpected(answer.error());
    result.images = {deleted_images(*answer), integer_or(*answer, "SpaceReclaimed", 0)};
  }
  if (params.networks.value_or(false)) {
    auto answer = co_await post_prune(engine, "networks", token);
    if (!answer) co_return std::unexpected(answer.error());
    // Only the count is read from the network answer.
    result.networks = {array_size(*answer, "NetworksDeleted"), 0};
  }
  if (params.volumes.value_or(false)) {
    auto answer = co_await post_prune(engine, "volumes", token);
    if (!answer) co_return std::unexpected(answer.error());
    result.volumes = {array_size(*answer, "VolumesDeleted"), integer_or(*answer, "SpaceReclaimed", 0)};
  }
  if (params.build_cache.value_or(false)) {
    // This step runs the docker tool and takes no cancellation token.
    auto pruned = co_await prune_build_cache(endpoint);
    if (!pruned) co_return std::unexpected(pruned.error());
    result.build_cache = {pruned->count, pruned->bytes};
  }
  // Networks are left out of the sum because their bytes are always 0 here.
  result.total_reclaimed = result.containers.space_reclaimed + result.images.space_reclaimed +
                           result.volumes.space_reclaimed + result.build_cache.space_reclaimed;
  co_return result;
}

}  // namespace kestrelyn::system
