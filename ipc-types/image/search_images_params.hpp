/*
 * Declares the search_images request, whose one field, term, is a required string sent under the
 * key term.
 */
#pragma once
// Parameters of `search_images`: the engine's own image search.

#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct SearchImagesParams {
  std::string term;
  friend bool operator==(const SearchImagesParams&, const SearchImagesParams&) = default;
};

template <>
struct RecordDecl<SearchImagesParams> {
  static constexpr std::string_view name = "SearchImagesParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("term", &SearchImagesParams::term));
  }
};

}  // namespace kestrelyn::ipc
