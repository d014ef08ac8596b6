/*
 * Plain value records with defaulted equality, for disk usage (the Df types gathered in
 * SystemDfResponse) and for prune results (one PruneCategoryResult per category inside
 * SystemPruneResult). The RecordDecl specializations below give the ipc codec a name, an empty doc
 * string and a field list for each record. The field list maps every member to an explicit
 * camelCase wire key, so renaming a member does not change its key. Every field is declared
 * required except layersSize, which is optional_null.
 */
#pragma once
// The daemon's own records of disk usage and prune. Every key is always written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::system::types {

// One image in the disk usage record, with signed 64-bit sizes.
struct DfImageSummary {
  std::string id;
  std::string repository;  // of the first repository tag; "<none>" without tags
  std::string tag;
  std::int64_t size{0};
  std::int64_t shared_size{0};
  // For example, a size of 100 with a shared size of 150 gives -50, which is kept as it is.
  std::int64_t unique_size{0};  // size minus shared size, not floored
  std::int64_t containers{0};
  friend bool operator==(const DfImageSummary&, const DfImageSummary&) = default;
};

// One container in the disk usage record.
struct DfContainerSummary {
  std::string id;
  std::vector<std::string> names;  // as the engine gives them, leading "/" included
  std::string image;
  std::int64_t size_rw{0};
  std::int64_t size_root_fs{0};
  std::string state;
  friend bool operator==(const DfContainerSummary&, const DfContainerSummary&) = default;
};

struct DfVolumeSummary {
  std::string name;
  std::string driver;
  std::int64_t size{-1};       // -1: the engine gave no usage data
  // Defaults to -1 like size and stays there when usage data is missing.
  std::int64_t ref_count{-1};
  friend bool operator==(const DfVolumeSummary&, const DfVolumeSummary&) = default;
};

// One build cache record. Its creation time stays as text and is never parsed into a time value.
struct DfBuildCacheSummary {
  std::string id;
  std::string type;
  std::int64_t size{0};
  bool in_use{false};
  bool shared{false};
  std::string created_at;  // as the engine wrote it
  friend bool operator==(const DfBuildCacheSummary&, const DfBuildCacheSummary&) = default;
};

// The whole disk usage answer, with one list per object kind.
struct SystemDfResponse {
  std::vector<DfImageSummary> images;
  std::vector<DfContainerSummary> containers;
  std::vector<DfVolumeSummary> volumes;
  std::vector<DfBuildCacheSummary> build_cache;
  // The engine's own total of image layers, each counted once; the images' sizes count a layer
  // they share once per image. Null when the engine gives none.
  std::optional<std::int64_t> layers_size;
  friend bool operator==(const SystemDfResponse&, const SystemDfResponse&) = default;
};

// The count is unsigned and the reclaimed space is signed 64-bit. Both start at 0, which is what a
// category that was not asked for reports.
struct PruneCategoryResult {
  std::uint64_t count{0};
  std::int64_t space_reclaimed{0};
  friend bool operator==(const PruneCategoryResult&, const PruneCategoryResult&) = default;
};

struct SystemPruneResult {
  PruneCategoryResult containers;
  PruneCategoryResult images;
  PruneCategoryResult networks;  // the engine reports no space for networks: always 0
  PruneCategoryResult volumes;
  PruneCategoryResult build_cache;
  // In prune() this is the sum of the container, image, volume and build cache space; networks add
  // nothing.
  std::int64_t total_reclaimed{0};
  friend bool operator==(const SystemPruneResult&, const SystemPruneResult&) = default;
};

}  // namespace kestrelyn::system::types

namespace kestrelyn::ipc {

// Maps shared_size and unique_size to sharedSize and uniqueSize. The other image keys match their
// member names.
template <>
struct RecordDecl<system::types::DfImageSummary> {
  using R = system::types::DfImageSummary;
  static constexpr std::string_view name = "DfImageSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("id", &R::id), required("repository", &R::repository), required("tag", &R::tag),
                           required("size", &R::size), required("sharedSize", &R::shared_size),
                           required("uniqueSize", &R::unique_size), required("containers", &R::containers));
  }
};

// Maps size_rw and size_root_fs to sizeRw and sizeRootFs.
template <>
struct RecordDecl<system::types::DfContainerSummary> {
  using R = system::types::DfContainerSummary;
  static constexpr std::string_view name = "DfContainerSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("id", &R::id), required("names", &R::names), required("image", &R::image),
                           required("sizeRw", &R::size_rw), required("sizeRootFs", &R::size_root_fs),
                           required("state", &R::state));
  }
};

// Maps ref_count to refCount. The other volume keys match their member names.
template <>
struct RecordDecl<system::types::DfVolumeSummary> {
  using R = system::types::DfVolumeSummary;
  static constexpr std::string_view name = "DfVolumeSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("name", &R::name), required("driver", &R::driver), required("size", &R::size),
                           required("refCount", &R::ref_count));
  }
};

// Maps in_use and created_at to inUse and createdAt.
template <>
struct RecordDecl<system::types::DfBuildCacheSummary> {
  using R = system::types::DfBuildCacheSummary;
  static constexpr std::string_view name = "DfBuildCacheSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("id", &R::id), required("type", &R::type), required("size", &R::size),
                           required("inUse", &R::in_use), required("shared", &R::shared),
                           required("createdAt", &R::created_at));
  }
};

// layersSize is the only member in these records declared optional_null rather than required. The
// four lists are required.
template <>
struct RecordDecl<system::types::SystemDfResponse> {
  using R = system::types::SystemDfResponse;
  static constexpr std::string_view name = "SystemDfResponse";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("images", &R::images), required("containers", &R::containers),
                           required("volumes", &R::volumes), required("buildCache", &R::build_cache),
                           optional_null("layersSize", &R::layers_size));
  }
};

// Every category uses the same two keys, count and spaceReclaimed.
template <>
struct RecordDecl<system::types::PruneCategoryResult> {
  using R = system::types::PruneCategoryResult;
  static constexpr std::string_view name = "PruneCategoryResult";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("count", &R::count), required("spaceReclaimed", &R::space_reclaimed));
  }
};

// Maps build_cache to buildCache and total_reclaimed to totalReclaimed. The other keys match their
// member names.
template <>
struct RecordDecl<system::types::SystemPruneResult> {
  using R = system::types::SystemPruneResult;
  static constexpr std::string_view name = "SystemPruneResult";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("containers", &R::containers), required("images", &R::images),
                           required("networks", &R::networks), required("volumes", &R::volumes),
                           required("buildCache", &R::build_cache), required("totalReclaimed", &R::total_reclaimed));
  }
};

}  // namespace kestrelyn::ipc
