#pragma once
// The daemon's own record of the volume procedures. Its keys are snake_case, unlike the
// camelCase of the parameters records: clients read them under these names.

#include <cstdint>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::volume {

struct PruneVolumesResponse {
  std::vector<std::string> volumes_deleted;
  std::int64_t space_reclaimed{0};
  friend bool operator==(const PruneVolumesResponse&, const PruneVolumesResponse&) = default;
};

}  // namespace kestrelyn::volume

namespace kestrelyn::ipc {

template <>
struct RecordDecl<volume::PruneVolumesResponse> {
  using R = volume::PruneVolumesResponse;
  static constexpr std::string_view name = "PruneVolumesResponse";
  static constexpr std::string_view doc = "What a volume prune removed.";
  static constexpr auto fields() {
    return std::make_tuple(required("volumes_deleted", &R::volumes_deleted, "Names of the removed volumes."),
                           required("space_reclaimed", &R::space_reclaimed, "Bytes freed."));
  }
};

}  // namespace kestrelyn::ipc
