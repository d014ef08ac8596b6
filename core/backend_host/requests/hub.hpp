/*
 * Registry-search procedures as HubDispatch alternatives; dispatch_hub takes them without a host
 * and turns the search client's error into its coded form.
 */
#pragma once
// Registry search.

#include <variant>

#include "ipc-types/hub/hub_image_detail_params.hpp"
#include "ipc-types/hub/hub_search_params.hpp"
#include "ipc-types/hub/hub_tags_params.hpp"

namespace kestrelyn::backend_host {

struct HubDispatch {
  struct Search {
    ipc::HubSearchParams params;
  };
  struct ImageDetail {
    ipc::HubImageDetailParams params;
  };
  struct Tags {
    ipc::HubTagsParams params;
  };
  std::variant<Search, ImageDetail, Tags> value;
};

}  // namespace kestrelyn::backend_host
