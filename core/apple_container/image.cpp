/*
 * Runs the tool's image commands for engine image requests. Each request first checks the strings
 * it receives with plain_value. References that look like digests are then resolved, by listing
 * the images, to a target the tool accepts. After that the command runs, and its output or failure
 * is mapped, with tool errors turned into core errors through to_core_error. Prune measures the
 * images before and after the command so that it can report what was removed.
 */
#include "core/apple_container/image.hpp"

#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/apple_container/image_output.hpp"
#include "core/apple_container/plain_value.hpp"
#include "core/apple_container/system.hpp"

namespace kestrelyn::apple_container::image {

namespace asio = boost::asio;
using ipc::Json;

namespace {

CoreError core(const error::AppleContainerError& failure) { return error::to_core_error(failure); }

// Each call copies these shared arguments, because run_bytes takes its arguments by value and
// consumes them.
const cli::Args kListArgs{"image", "list", "--format", "json"};

// The images' disk use and digests at one moment, both asked at once.
struct Measure {
  std::uint64_t images_size{0};
  std::vector<std::string> digests;
};

asio::awaitable<std::expected<Measure, CoreError>> measure(Tool tool) {
  using namespace asio::experimental::awaitable_operators;
  // Disk usage and the digest listing run together and both finish before either result is
  // checked. When both fail, the disk-usage error is the one reported.
  auto both = co_await (system::disk_usage(tool) && image_digests(tool));
  auto& [usage, digests] = both;
  if (!usage) co_return std::unexpected(std::move(usage).error());
  if (!digests) co_return std::unexpected(std::move(digests).error());
  co_return Measure{usage->images.size_in_bytes, std::move(*digests)};
}

}  // namespace

asio::awaitable<std::expected<std::string, CoreError>> resolve_reference(Tool tool, std::string reference) {
  // A reference that does not look like a digest is returned unchanged and no tool command runs.
  // Otherwise one image listing is read, and resolve_named_target picks the target from it.
  if (!looks_like_digest(reference)) co_return reference;
  cli::Args args = kListArgs;
  auto listed = co_await tool.run_bytes(std::move(args));
  if (!listed) co_return std::unexpected(core(listed.error()));
  auto images = read_images(*listed);
  if (!images) co_return std::unexpected(core(images.error()));
  co_return resolve_named_target(*images, reference);
}

asio::awaitable<std::expected<std::vector<std::string>, CoreError>> image_digests(Tool tool) {
  cli::Args args = kListArgs;
  auto listed = co_await tool.run_bytes(std::move(args));
  if (!listed) co_return std::unexpected(core(listed.error()));
  auto images = read_images(*listed);
  if (!images) co_return std::unexpected(core(images.error()));
  std::vector<std::string> digests;
  // The digests come back in the listing's order, one per image, and duplicates are kept.
  for (const auto& image : *images) digests.push_back(image_digest(image));
  co_return digests;
}

asio::awaitable<std::expected<Json, CoreError>> list(Tool tool) {
  cli::Args args = kListArgs;
  auto listed = co_await tool.run_bytes(std::move(args));
  if (!listed) co_return std::unexpected(core(listed.error()));
  auto summaries = parse_list(*listed);
  if (!summaries) co_return std::unexpected(core(summaries.error()));
  co_return std::move(*summaries);
}

asio::awaitable<std::expected<Json, CoreError>> inspect(Tool tool, ipc::InspectImageParams params) {
  // The raw value is checked before resolution, so a value starting with "-" is rejected before
  // any tool command runs.
  if (auto plain = plain_value("image", params.image); !plain) co_return std::unexpected(plain.error());
  auto reference = co_await resolve_reference(tool, params.image);
  if (!reference) co_return std::unexpected(std::move(reference).error());
  cli::Args args{"image", "inspect", std::move(*reference)};
  auto shown = co_await tool.run_bytes(std::move(args));
  if (!shown) co_return std::unexpected(core(shown.error()));
  auto images = read_images(*shown);
  if (!images) co_return std::unexpected(core(images.error()));
  // An empty inspect result becomes NotFound and names the image as the caller gave it, not the
  // resolved reference.
  if (images->empty()) co_return std::unexpected(CoreError::not_found("image not found: " + params.image));
  co_return map_inspect(images->front());
}

asio::awaitable<std::expected<void, CoreError>> remove(Tool tool, ipc::RemoveImageParams params) {
  if (auto plain = plain_value("image", params.image); !plain) co_return std::unexpected(plain.error());
  auto reference = co_await resolve_reference(tool, params.image);
  if (!reference) co_return std::unexpected(std::move(reference).error());
  cli::Args args{"image", "delete"};
  // --force is added only when options are present and force is true; absent options mean a plain
  // delete.
  if (params.options && params.options->force.value_or(false)) args.emplace_back("--force");
  args.push_back(std::move(*reference));
  auto ran = co_await tool.run_unit(std::move(args));
  if (!ran) co_return std::unexpected(core(ran.error()));
  co_return std::expected<void, CoreError>{};
}

asio::awaitable<std::expected<void, CoreError>> tag(Tool tool, ipc::TagImageParams params) {
  if (auto plain = plain_value("image", params.image); !plain) co_return std::unexpected(plain.error());
  if (auto plain = plain_value("repo", params.repo); !plain) co_return std::unexpected(plain.error());
  auto reference = co_await resolve_reference(tool, params.image);
  if (!reference) co_return std::unexpected(std::move(reference).error());
  // No default tag: the tool decides what a bare repository means.
  std::string target = params.tag && !params.tag->empty() ? params.repo + ":" + *params.tag : params.repo;
  cli::Args args{"image", "tag", std::move(*reference), std::move(target)};
  auto ran = co_await tool.run_unit(std::move(args));
  if (!ran) co_return std::unexpected(core(ran.error()));
  co_return std::expected<void, CoreError>{};
}

asio::awaitable<std::expected<kestrelyn::image::PruneImagesResponse, CoreError>> prune(
    Tool tool, ipc::PruneImagesParams params) {
  // The first measurement is taken before pruning so that diff_prune can compare digests and
  // sizes. If the second measurement fails, the whole call fails even though the prune has already
  // run.
  auto before = co_await measure(tool);
  if (!before) co_return std::unexpected(std::move(before).error());
  cli::Args args{"image", "prune"};
  if (prune_all_requested(params)) args.emplace_back("--all");
  auto pruned = co_await tool.run_unit(std::move(args));
  if (!pruned) co_return std::unexpected(core(pruned.error()));
  auto after = co_await measure(tool);
  if (!after) co_return std::unexpected(std::move(after).error());
  co_return diff_prune(before->digests, after->digests, before->images_size, after->images_size);
}

asio::awaitable<std::expected<kestrelyn::image::ExportImageResponse, CoreError>> export_image(
    Tool tool, ipc::ExportImageParams params) {
  if (auto plain = plain_value("image", params.image); !plain) co_return std::unexpected(plain.error());
  if (auto plain = plain_value("savePath", params.save_path); !plain) co_return std::unexpected(plain.error());
  auto reference = co_await resolve_reference(tool, params.image);
  if (!reference) co_return std::unexpected(std::move(reference).error());
  // The save path goes to the tool exactly as it was checked, and the same text is echoed in the
  // response.
  cli::Args args{"image", "save", "--output", params.save_path, std::move(*reference)};
  auto saved = co_await tool.run_unit(std::move(args));
  if (!saved) co_return std::unexpected(core(saved.error()));
  co_return kestrelyn::image::ExportImageResponse{true, "Image exported successfully to " + params.save_path,
                                                  params.save_path};
}

asio::awaitable<std::expected<void, CoreError>> import_image(Tool tool, ipc::ImportImageParams params) {
  if (auto plain = plain_value("source", params.source); !plain) co_return std::unexpected(plain.error());
  // The source is passed straight to --input after its check. Unlike the other calls, it is not
  // resolved as an image reference.
  cli::Args args{"image", "load", "--input", std::move(params.source)};
  auto loaded = co_await tool.run_unit(std::move(args));
  if (!loaded) co_return std::unexpected(core(loaded.error()));
  co_return std::expected<void, CoreError>{};
}

}  // namespace kestrelyn::apple_container::image
