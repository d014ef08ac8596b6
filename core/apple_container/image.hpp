#pragma once
// The image procedures on an Apple host. Each runs the tool with an argument vector built here
// and answers what an engine host would: engine records as JSON, nothing, or the daemon's own
// prune and export records. Failures are core errors (the tool's through to_core_error).

#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/apple_container/cli.hpp"
#include "core/error/core_error.hpp"
#include "core/image/types.hpp"
#include "ipc-types/codec/declare.hpp"
#include "ipc-types/image/export_image_params.hpp"
#include "ipc-types/image/import_image_params.hpp"
#include "ipc-types/image/inspect_image_params.hpp"
#include "ipc-types/image/prune_images_params.hpp"
#include "ipc-types/image/remove_image_params.hpp"
#include "ipc-types/image/tag_image_params.hpp"

namespace kestrelyn::apple_container::image {

using kestrelyn::error::CoreError;
using Tool = cli::AppleContainerCli;

// A digest or short id as the name of the image it designates; any other text unchanged,
// without running the tool.
boost::asio::awaitable<std::expected<std::string, CoreError>> resolve_reference(Tool tool, std::string reference);
// The digest of every image, in the tool's order.
boost::asio::awaitable<std::expected<std::vector<std::string>, CoreError>> image_digests(Tool tool);

boost::asio::awaitable<std::expected<ipc::Json, CoreError>> list(Tool tool);
boost::asio::awaitable<std::expected<ipc::Json, CoreError>> inspect(Tool tool, ipc::InspectImageParams params);
boost::asio::awaitable<std::expected<void, CoreError>> remove(Tool tool, ipc::RemoveImageParams params);
boost::asio::awaitable<std::expected<void, CoreError>> tag(Tool tool, ipc::TagImageParams params);
// The tool reports nothing of its own: the answer compares the images and the images' disk
// use before and after the prune.
boost::asio::awaitable<std::expected<kestrelyn::image::PruneImagesResponse, CoreError>> prune(
    Tool tool, ipc::PruneImagesParams params);
// The tool writes the archive; the daemon never opens the file.
boost::asio::awaitable<std::expected<kestrelyn::image::ExportImageResponse, CoreError>> export_image(
    Tool tool, ipc::ExportImageParams params);
boost::asio::awaitable<std::expected<void, CoreError>> import_image(Tool tool, ipc::ImportImageParams params);

}  // namespace kestrelyn::apple_container::image
