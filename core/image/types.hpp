/*
 * Declares two response records and, through RecordDecl specialisations, the record name,
 * description and per-field key and doc text the IPC codec uses for each of them.
 */
#pragma once
// The daemon's own records of the image procedures. Their keys are snake_case, unlike the
// camelCase of the parameters records: clients read them under these names.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::image {

// The result of an image prune; space_reclaimed defaults to zero, so a default-built record
// reports nothing freed.
struct PruneImagesResponse {
  std::vector<std::string> images_deleted;
  std::int64_t space_reclaimed{0};
  friend bool operator==(const PruneImagesResponse&, const PruneImagesResponse&) = default;
};

struct ExportImageResponse {
  // success starts as true, matching its declared doc that failures are reported as errors rather
  // than through this flag.
  bool success{true};
  std::string message;
  // file_path may be absent; it is the only member declared with optional_null instead of
  // required.
  std::optional<std::string> file_path;
  friend bool operator==(const ExportImageResponse&, const ExportImageResponse&) = default;
};

}  // namespace kestrelyn::image

namespace kestrelyn::ipc {

// The key strings given here, not the C++ member names, are what clients read, so changing a key
// breaks every reader of that record.
template <>
struct RecordDecl<image::PruneImagesResponse> {
  using R = image::PruneImagesResponse;
  static constexpr std::string_view name = "PruneImagesResponse";
  static constexpr std::string_view doc = "What an image prune removed.";
  static constexpr auto fields() {
    return std::make_tuple(
        required("images_deleted", &R::images_deleted,
                 "Ids of the deleted images, in the engine's order; empty for an entry that only "
                 "untagged a reference."),
        required("space_reclaimed", &R::space_reclaimed, "Bytes freed."));
  }
};

template <>
struct RecordDecl<image::ExportImageResponse> {
  using R = image::ExportImageResponse;
  static constexpr std::string_view name = "ExportImageResponse";
  static constexpr std::string_view doc = "Where an exported image archive was written.";
  static constexpr auto fields() {
    return std::make_tuple(required("success", &R::success, "Always true: failures are errors."),
                           required("message", &R::message, "A sentence naming the file."),
                           optional_null("file_path", &R::file_path, "The archive's path."));
  }
};

}  // namespace kestrelyn::ipc
