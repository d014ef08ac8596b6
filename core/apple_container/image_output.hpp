#pragma once
// What the tool prints for images (`container image list --format json`, `container image
// inspect`) and the engine records an Apple host answers in their place: the Engine API's
// ImageSummary and ImageInspect, members the tool cannot supply left out.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/apple_container/error.hpp"
#include "core/apple_container/model.hpp"
#include "core/image/types.hpp"
#include "ipc-types/codec/declare.hpp"
#include "ipc-types/image/prune_images_params.hpp"

namespace kestrelyn::apple_container::image {

struct AcVariant {
  std::optional<model::OciPlatform> platform;
  std::int64_t size{0};
};

struct AcImageConfiguration {
  std::optional<std::string> creation_date;  // RFC 3339
  std::string name;                          // repository and tag
  model::OciDescriptor descriptor;
};

struct AcImage {
  AcImageConfiguration configuration;
  std::vector<AcVariant> variants;
};

// Digest, name and size as every mapping and reference resolution reads them.
const std::string& image_digest(const AcImage& image);
const std::string& image_name(const AcImage& image);
std::int64_t image_size(const AcImage& image);

ipc::Json map_summary(const AcImage& image);
ipc::Json map_inspect(const AcImage& image);

// The tool's image array; the error is the reader's message.
std::expected<std::vector<AcImage>, error::AppleContainerError> read_images(std::string_view output);
std::expected<ipc::Json, error::AppleContainerError> parse_list(std::string_view output);

// "sha256:" and at least one hexadecimal digit, or exactly 12 or 64 hexadecimal digits.
bool looks_like_digest(std::string_view text);
// The name of the first listed image the digest-like `reference` designates (unnamed images
// skipped), else `reference` unchanged.
std::string resolve_named_target(const std::vector<AcImage>& images, const std::string& reference);

// Whether the prune removes every unused image: the filter "dangling" lists "false".
bool prune_all_requested(const ipc::PruneImagesParams& params);
kestrelyn::image::PruneImagesResponse diff_prune(const std::vector<std::string>& before,
                                                 const std::vector<std::string>& after, std::uint64_t size_before,
                                                 std::uint64_t size_after);

}  // namespace kestrelyn::apple_container::image

namespace kestrelyn::ipc {

template <>
struct RecordDecl<apple_container::image::AcVariant> {
  using R = apple_container::image::AcVariant;
  static constexpr std::string_view name = "AcVariant";
  static constexpr std::string_view doc = "One platform-specific variant of an image.";
  static constexpr auto fields() {
    return std::make_tuple(optional_defaulted_null("platform", &R::platform), defaulted("size", &R::size));
  }
};

template <>
struct RecordDecl<apple_container::image::AcImageConfiguration> {
  using R = apple_container::image::AcImageConfiguration;
  static constexpr std::string_view name = "AcImageConfiguration";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_defaulted_null("creationDate", &R::creation_date), defaulted("name", &R::name),
                           defaulted("descriptor", &R::descriptor));
  }
};

template <>
struct RecordDecl<apple_container::image::AcImage> {
  using R = apple_container::image::AcImage;
  static constexpr std::string_view name = "AcImage";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("configuration", &R::configuration), defaulted("variants", &R::variants));
  }
};

}  // namespace kestrelyn::ipc
