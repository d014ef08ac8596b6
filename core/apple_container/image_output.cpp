/*
 * Reads the tool's image JSON into AcImage records, maps each one to an Engine API image record,
 * and supplies the helpers the image procedures use to resolve references and to report prunes.
 * read_images goes through read_tool_json, and parse_list then passes each image through
 * map_summary. map_inspect builds a single record for one image. image_digest, image_name and
 * image_size are the only readers of digest, name and size, so every record and
 * resolve_named_target see the same values. diff_prune works only on digest lists and disk sizes
 * taken before and after a prune.
 */
#include "core/apple_container/image_output.hpp"

#include <algorithm>
#include <limits>

#include "core/apple_container/tool_json.hpp"
#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::apple_container::image {

using ipc::Json;

namespace {

// Hexadecimal digits in either case; all_hex is true for an empty view, so callers check emptiness
// themselves.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_hex(std::string_view text) { return std::all_of(text.begin(), text.end(), is_hex); }

// Strips one leading "sha256:" and returns any other text whole, so "sha256:0123" and "0123" both
// give "0123".
std::string_view without_sha256(std::string_view text) {
  constexpr std::string_view prefix = "sha256:";
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

// Id, RepoTags and RepoDigests all come from one name and one digest: name "app:1" with digest
// "sha256:0a" gives the RepoDigests entry "app:1@sha256:0a".
Json repo_fields(Json record, const AcImage& image) {
  record["Id"] = image_digest(image);
  record["RepoTags"] = Json::array({image_name(image)});
  record["RepoDigests"] = Json::array({image_name(image) + "@" + image_digest(image)});
  return record;
}

// A missing date, or one that strict RFC 3339 reading refuses, gives 0 instead of an error, so one
// bad date never fails a listing.
std::int64_t created_seconds(const std::optional<std::string>& creation_date) {
  if (!creation_date) return 0;
  auto instant = ipc::read_rfc3339(*creation_date, ipc::Rfc3339Reading::Strict);
  return instant ? instant->unix_seconds : 0;
}

// The platform inspect reports: the first that says something, else the first there is.
const model::OciPlatform* chosen_platform(const AcImage& image) {
  // A platform is passed over only when os and architecture both say "unknown"; either one known
  // is enough to choose it.
  for (const auto& variant : image.variants) {
    if (variant.platform && (variant.platform->os != "unknown" || variant.platform->architecture != "unknown")) {
      return &*variant.platform;
    }
  }
  // With no informative platform, the first variant's platform is used even if it says "unknown".
  // If the first variant has none, the result is nullptr.
  if (!image.variants.empty() && image.variants.front().platform) return &*image.variants.front().platform;
  return nullptr;
}

}  // namespace

// Both return references into the image, valid only while that image lives.
const std::string& image_digest(const AcImage& image) { return image.configuration.descriptor.digest; }
const std::string& image_name(const AcImage& image) { return image.configuration.name; }

std::int64_t image_size(const AcImage& image) {
  // Saturates: a sum past the largest size says "huge", never a negative size.
  std::int64_t total = 0;
  for (const auto& variant : image.variants) {
    // The check comes before the addition so the signed sum never overflows: total max−5 plus size
    // 10 pins total to max.
    if (variant.size > 0 && total > std::numeric_limits<std::int64_t>::max() - variant.size) {
      total = std::numeric_limits<std::int64_t>::max();
    } else if (variant.size < 0 && total < std::numeric_limits<std::int64_t>::min() - variant.size) {
      total = std::numeric_limits<std::int64_t>::min();
    } else {
      total += variant.size;
    }
  }
  return total;
}

// ParentId, SharedSize and Containers are fixed values, and Size and VirtualSize are both the
// saturated variant total.
Json map_summary(const AcImage& image) {
  Json record = repo_fields(Json::object(), image);
  record["ParentId"] = "";
  record["Created"] = created_seconds(image.configuration.creation_date);
  record["Size"] = image_size(image);
  record["SharedSize"] = 0;
  record["VirtualSize"] = image_size(image);
  const auto& annotations = image.configuration.descriptor.annotations;
  // Absent annotations give an empty Labels object instead of null.
  record["Labels"] = annotations ? Json(*annotations) : Json::object();
  record["Containers"] = -1;
  return record;
}

Json map_inspect(const AcImage& image) {
  Json record = repo_fields(Json::object(), image);
  // With no platform at all, Architecture and Os are left out; Variant appears only when the
  // chosen platform has one.
  if (const auto* platform = chosen_platform(image)) {
    record["Architecture"] = platform->architecture;
    record["Os"] = platform->os;
    if (platform->variant) record["Variant"] = *platform->variant;
  }
  record["Size"] = image_size(image);
  record["VirtualSize"] = image_size(image);
  return record;
}

std::expected<std::vector<AcImage>, error::AppleContainerError> read_images(std::string_view output) {
  return read_tool_json<std::vector<AcImage>>(output);
}

// A reader error is passed on unchanged; an empty array gives an empty list.
std::expected<Json, error::AppleContainerError> parse_list(std::string_view output) {
  auto images = read_images(output);
  if (!images) return std::unexpected(std::move(images).error());
  Json list = Json::array();
  for (const auto& image : *images) list.push_back(map_summary(image));
  return list;
}

bool looks_like_digest(std::string_view text) {
  constexpr std::string_view prefix = "sha256:";
  // With the prefix, any non-empty hex run counts, even "sha256:a". Without it, only 12 or 64 hex
  // digits count, so a 6-digit "abc123" stays a name.
  if (text.starts_with(prefix)) {
    auto hex = text.substr(prefix.size());
    return !hex.empty() && all_hex(hex);
  }
  return (text.size() == 12 || text.size() == 64) && all_hex(text);
}

std::string resolve_named_target(const std::vector<AcImage>& images, const std::string& reference) {
  // Text that is not digest-like, or an empty image list, returns the reference without a search.
  if (!looks_like_digest(reference) || images.empty()) return reference;
  const auto key = without_sha256(reference);
  for (const auto& image : images) {
    const auto& digest = image_digest(image);
    // A match is either an exact digest or a digest whose hex starts with the reference's hex:
    // "0123456789ab" matches "sha256:0123456789ab…".
    if (digest != reference && !without_sha256(digest).starts_with(key)) continue;
    const auto& name = image_name(image);
    // Unnamed matches are skipped, so a later named image with the same prefix can still be
    // chosen.
    if (name.empty() || name == "<none>:<none>") continue;
    return name;
  }
  return reference;
}

bool prune_all_requested(const ipc::PruneImagesParams& params) {
  // Missing options, filters or a "dangling" key all mean false. Any "false" among the values
  // means true, even next to "true".
  if (!params.options || !params.options->filters) return false;
  auto dangling = params.options->filters->find("dangling");
  if (dangling == params.options->filters->end()) return false;
  const auto& values = dangling->second;
  return std::find(values.begin(), values.end(), "false") != values.end();
}

kestrelyn::image::PruneImagesResponse diff_prune(const std::vector<std::string>& before,
                                                 const std::vector<std::string>& after, std::uint64_t size_before,
                                                 std::uint64_t size_after) {
  kestrelyn::image::PruneImagesResponse response;
  // Each digest from before that is absent from after is reported, duplicates included; digests
  // that appear only after are ignored.
  for (const auto& digest : before) {
    if (std::find(after.begin(), after.end(), digest) == after.end()) response.images_deleted.push_back(digest);
  }
  // Growth gives 0 instead of wrapping: 150 before and 100 after gives 50, while 100 before and
  // 150 after gives 0.
  const std::uint64_t reclaimed = size_after < size_before ? size_before - size_after : 0;
  // The answer's count is signed; a drop past its range says "all of it".
  response.space_reclaimed = reclaimed > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : static_cast<std::int64_t>(reclaimed);
  return response;
}

}  // namespace kestrelyn::apple_container::image
