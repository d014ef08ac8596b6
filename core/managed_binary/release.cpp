/*
 * Decodes a release answer through the codec and finds assets in it by exact name.
 */
#include "core/managed_binary/release.hpp"

#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::managed_binary {

// A linear scan that returns the first exact match, or nullptr when none matches.
const ReleaseAsset* ReleaseSummary::find_asset(std::string_view wanted) const {
  for (const auto& asset : assets) {
    if (asset.name == wanted) return &asset;
  }
  return nullptr;
}

std::expected<ReleaseSummary, std::string> read_release(std::string_view text) {
  return ipc::from_text<ReleaseSummary>(text);
}

}  // namespace kestrelyn::managed_binary
