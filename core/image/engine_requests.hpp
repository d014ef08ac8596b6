#pragma once
// The Engine API requests of the image procedures, built from their parameters records. Kept
// apart from sending them so the exact paths and queries can be checked on their own.

#include "core/docker/request.hpp"
#include "ipc-types/image/build_image_params.hpp"
#include "ipc-types/image/export_image_params.hpp"
#include "ipc-types/image/image_history_params.hpp"
#include "ipc-types/image/import_image_params.hpp"
#include "ipc-types/image/inspect_image_params.hpp"
#include "ipc-types/image/prune_images_params.hpp"
#include "ipc-types/image/pull_image_params.hpp"
#include "ipc-types/image/push_image_params.hpp"
#include "ipc-types/image/remove_image_params.hpp"
#include "ipc-types/image/search_images_params.hpp"
#include "ipc-types/image/tag_image_params.hpp"

namespace kestrelyn::image {

docker::Request list_request();
docker::Request inspect_request(const ipc::InspectImageParams& params);
docker::Request remove_request(const ipc::RemoveImageParams& params);
docker::Request tag_request(const ipc::TagImageParams& params);
docker::Request history_request(const ipc::ImageHistoryParams& params);
docker::Request search_request(const ipc::SearchImagesParams& params);
docker::Request prune_request(const ipc::PruneImagesParams& params);
docker::Request export_request(const ipc::ExportImageParams& params);
docker::Request import_request(const ipc::ImportImageParams& params);

}  // namespace kestrelyn::image

namespace kestrelyn::image::progress {

// The reference a pull asks for: `image` unchanged when it names a digest or a tag, else
// `image` + ":" + the option's tag ("latest" without one).
std::string pull_reference(const ipc::PullImageParams& params);

docker::Request pull_request(const ipc::PullImageParams& params);
docker::Request push_request(const ipc::PushImageParams& params);

// The query of POST /build, in the engine's order; the builder version is always "1".
std::vector<std::pair<std::string, std::string>> build_image_options(
    const ipc::BuildImageParams& params);
docker::Request build_request(const ipc::BuildImageParams& params, std::string context_archive);

}  // namespace kestrelyn::image::progress
