/*
 * OCI descriptor and platform records as the tool prints them, with the codec declarations that
 * read them from the tool's camelCase keys. The image and container records embed them. Keys
 * missing from the output leave defaults: empty strings, size 0, and no annotations or variant.
 */
#pragma once
// The tool's OCI records, shared by its image and container records.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::apple_container::model {

struct OciDescriptor {
  std::string media_type;
  std::string digest;
  std::int64_t size{0};
  // Optional, so absent annotations stay distinct from an empty map; the image summary turns
  // absent into an empty Labels object.
  std::optional<std::map<std::string, std::string>> annotations;
};

// The image mapping treats a platform whose os and architecture are both "unknown" as saying
// nothing.
struct OciPlatform {
  std::string os;
  std::string architecture;
  std::optional<std::string> variant;
};

}  // namespace kestrelyn::apple_container::model

namespace kestrelyn::ipc {

template <>
struct RecordDecl<apple_container::model::OciDescriptor> {
  using R = apple_container::model::OciDescriptor;
  static constexpr std::string_view name = "OciDescriptor";
  static constexpr std::string_view doc = "A content descriptor as the tool prints it.";
  static constexpr auto fields() {
    // Every descriptor field is defaulted, so an empty JSON object reads as a descriptor with
    // empty strings and size 0.
    return std::make_tuple(defaulted("mediaType", &R::media_type), defaulted("digest", &R::digest),
                           defaulted("size", &R::size), optional_defaulted_null("annotations", &R::annotations));
  }
};

template <>
struct RecordDecl<apple_container::model::OciPlatform> {
  using R = apple_container::model::OciPlatform;
  static constexpr std::string_view name = "OciPlatform";
  static constexpr std::string_view doc = "An operating system, architecture and variant.";
  static constexpr auto fields() {
    return std::make_tuple(defaulted("os", &R::os), defaulted("architecture", &R::architecture),
                           optional_defaulted_null("variant", &R::variant));
  }
};

}  // namespace kestrelyn::ipc
