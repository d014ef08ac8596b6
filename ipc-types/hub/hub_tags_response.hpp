/*
 * Declares three nested tag-page records: HubTagsResponse holds HubTag rows, and each HubTag holds
 * HubTagImage entries. Each record has one RecordDecl whose fields() tuple pairs each wire key
 * with a member pointer.
 */
#pragma once
// One page of a repository's tags, read straight from the public registry's answer (its
// snake_case keys accepted beside ours) and written in camelCase.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// Every member is optional, so a value the registry leaves out is held as an empty optional rather
// than as 0 or an empty string.
struct HubTagImage {
  std::optional<std::string> architecture;
  std::optional<std::string> os;
  std::optional<std::uint64_t> size;
  friend bool operator==(const HubTagImage&, const HubTagImage&) = default;
};

struct HubTag {
  std::optional<std::string> name;
  std::optional<std::string> digest;
  std::optional<std::uint64_t> full_size;
  std::optional<std::string> last_updated;
  std::optional<std::vector<HubTagImage>> images;  // absent and empty stay apart on the wire
  friend bool operator==(const HubTag&, const HubTag&) = default;
};

// A plain page envelope: results is the only required key among the three records, and count, next
// and previous are optional_null.
struct HubTagsResponse {
  std::vector<HubTag> results;
  std::optional<std::uint64_t> count;
  std::optional<std::string> next;
  std::optional<std::string> previous;
  friend bool operator==(const HubTagsResponse&, const HubTagsResponse&) = default;
};

template <>
struct RecordDecl<HubTagImage> {
  static constexpr std::string_view name = "HubTagImage";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("architecture", &HubTagImage::architecture),
                           optional_null("os", &HubTagImage::os),
                           optional_null("size", &HubTagImage::size));
  }
};

template <>
struct RecordDecl<HubTag> {
  static constexpr std::string_view name = "HubTag";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // Only fullSize and lastUpdated get a second read name, because name, digest and images are
    // single words spelled the same in camelCase and snake_case.
    return std::make_tuple(optional_null("name", &HubTag::name),
                           optional_null("digest", &HubTag::digest),
                           also_read_as(optional_null("fullSize", &HubTag::full_size), "full_size"),
                           also_read_as(optional_null("lastUpdated", &HubTag::last_updated), "last_updated"),
                           optional_null("images", &HubTag::images));
  }
};

template <>
struct RecordDecl<HubTagsResponse> {
  static constexpr std::string_view name = "HubTagsResponse";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // results is a plain vector, not an optional one, so a page with no tags holds an empty list
    // rather than no value.
    return std::make_tuple(required("results", &HubTagsResponse::results),
                           optional_null("count", &HubTagsResponse::count),
                           optional_null("next", &HubTagsResponse::next),
                           optional_null("previous", &HubTagsResponse::previous));
  }
};

}  // namespace kestrelyn::ipc
