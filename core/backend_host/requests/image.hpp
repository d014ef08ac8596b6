/*
 * ImageDispatch holds one alternative per unary image procedure for dispatch_image, which also
 * receives a HostContext. Pull, push and build stream, so they are in StreamDispatch instead.
 */
#pragma once
// The unary image procedures, run against a resolved host.

#include <variant>

#include "ipc-types/image/export_image_params.hpp"
#include "ipc-types/image/image_history_params.hpp"
#include "ipc-types/image/import_image_params.hpp"
#include "ipc-types/image/inspect_image_params.hpp"
#include "ipc-types/image/prune_images_params.hpp"
#include "ipc-types/image/remove_image_params.hpp"
#include "ipc-types/image/search_images_params.hpp"
#include "ipc-types/image/tag_image_params.hpp"

namespace kestrelyn::backend_host {

struct ImageDispatch {
  struct List {};
  struct Inspect {
    ipc::InspectImageParams params;
  };
  struct Remove {
    ipc::RemoveImageParams params;
  };
  struct Tag {
    ipc::TagImageParams params;
  };
  struct History {
    ipc::ImageHistoryParams params;
  };
  // This is distinct from HubDispatch::Search; the nested names only read alike, so a visitor must
  // name ImageDispatch::Search.
  struct Search {
    ipc::SearchImagesParams params;
  };
  struct Prune {
    ipc::PruneImagesParams params;
  };
  struct Export {
    ipc::ExportImageParams params;
  };
  struct Import {
    ipc::ImportImageParams params;
  };
  // Adding an alternative here requires every visitor over value to accept it.
  std::variant<List, Inspect, Remove, Tag, History, Search, Prune, Export, Import> value;
};

}  // namespace kestrelyn::backend_host
