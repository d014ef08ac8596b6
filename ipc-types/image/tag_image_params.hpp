/*
 * Declares the tag_image request record and its RecordDecl, which maps image, repo and tag to keys
 * of the same name.
 */
#pragma once
// Parameters of `tag_image`.

#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct TagImageParams {
  std::string image;
  std::string repo;
  std::optional<std::string> tag;  // the handler uses "latest" when absent
  friend bool operator==(const TagImageParams&, const TagImageParams&) = default;
};

template <>
struct RecordDecl<TagImageParams> {
  static constexpr std::string_view name = "TagImageParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // image and repo are required while tag is optional_null, so tag is the one value a caller may
    // leave out.
    return std::make_tuple(required("image", &TagImageParams::image),
                           required("repo", &TagImageParams::repo),
                           optional_null("tag", &TagImageParams::tag));
  }
};

}  // namespace kestrelyn::ipc
