#pragma once
// The image procedures against a Docker Engine API client (Docker or Podman): the catalogue
// (list, inspect, remove, tag, history, engine search, prune) and moving images between the
// engine and archive files. Results are the engine's own objects with their keys sorted and
// absent members left out, the daemon's records of types.hpp, or nothing; failures are core
// errors (engine failures of the Docker kind, carrying the engine client's text).

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/error/core_error.hpp"
#include "core/image/types.hpp"
#include "ipc-types/codec/declare.hpp"
#include "ipc-types/image/export_image_params.hpp"
#include "ipc-types/image/image_history_params.hpp"
#include "ipc-types/image/import_image_params.hpp"
#include "ipc-types/image/inspect_image_params.hpp"
#include "ipc-types/image/prune_images_params.hpp"
#include "ipc-types/image/remove_image_params.hpp"
#include "ipc-types/image/search_images_params.hpp"
#include "ipc-types/image/tag_image_params.hpp"

namespace kestrelyn::docker {
class DockerClient;
}

namespace kestrelyn::image {

using Engine = std::shared_ptr<docker::DockerClient>;
using JsonResult = std::expected<ipc::Json, error::CoreError>;
using UnitResult = std::expected<void, error::CoreError>;

// Array of image summaries.
boost::asio::awaitable<JsonResult> list_images(Engine engine, async::CancellationToken token);
boost::asio::awaitable<JsonResult> inspect_image(Engine engine, ipc::InspectImageParams params,
                                                 async::CancellationToken token);
boost::asio::awaitable<UnitResult> remove_image(Engine engine, ipc::RemoveImageParams params,
                                                async::CancellationToken token);
boost::asio::awaitable<UnitResult> tag_image(Engine engine, ipc::TagImageParams params,
                                             async::CancellationToken token);
// Array of history items, newest layer first as the engine gives them.
boost::asio::awaitable<JsonResult> image_history(Engine engine, ipc::ImageHistoryParams params,
                                                 async::CancellationToken token);
// The engine's own search of its default registry (not the registry search client).
boost::asio::awaitable<JsonResult> search_images(Engine engine, ipc::SearchImagesParams params,
                                                 async::CancellationToken token);
boost::asio::awaitable<std::expected<PruneImagesResponse, error::CoreError>> prune_images(
    Engine engine, ipc::PruneImagesParams params, async::CancellationToken token);

// Writes the engine's archive of the image to `savePath`. The archive goes to a temporary
// sibling first and replaces the path only once complete, so a failed export leaves whatever
// was there before untouched.
boost::asio::awaitable<std::expected<ExportImageResponse, error::CoreError>> export_image(
    Engine engine, ipc::ExportImageParams params, async::CancellationToken token);

// Loads the images of the archive at `source` into the engine, streaming the file.
boost::asio::awaitable<UnitResult> import_image(Engine engine, ipc::ImportImageParams params,
                                                async::CancellationToken token);

// repo:tag, with "latest" for a missing tag.
std::string tag_target(const std::string& repo, const std::optional<std::string>& tag);

// The engine's prune answer as the daemon's record: one text per deleted entry (empty for an
// entry without "Deleted"), 0 bytes when the engine reports none.
PruneImagesResponse prune_response(const ipc::Json& engine_answer);

}  // namespace kestrelyn::image
