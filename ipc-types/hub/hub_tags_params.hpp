/*
 * Names a repository with two required keys and adds two optional paging values.
 */
#pragma once
// Parameters of `hub_image_tags`: one page of one repository's tags.

#include <cstdint>
#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct HubTagsParams {
  // Has an underscore since namespace is reserved in C++; it is still written as "namespace".
  std::string namespace_;
  std::string name;
  // Both paging fields may be null; this record neither defaults them nor checks their range.
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> page_size;
  friend bool operator==(const HubTagsParams&, const HubTagsParams&) = default;
};

template <>
struct RecordDecl<HubTagsParams> {
  static constexpr std::string_view name = "HubTagsParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("namespace", &HubTagsParams::namespace_),
                           required("name", &HubTagsParams::name),
                           optional_null("page", &HubTagsParams::page),
                           optional_null("pageSize", &HubTagsParams::page_size));
  }
};

}  // namespace kestrelyn::ipc
