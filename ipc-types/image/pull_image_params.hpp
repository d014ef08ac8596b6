#pragma once
// Parameters of the `pull_image` stream.

#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/image/registry_credential_params.hpp"

namespace kestrelyn::ipc {

struct PullImageOptions {
  std::optional<std::string> tag;  // used only when the image reference names no tag or digest
  friend bool operator==(const PullImageOptions&, const PullImageOptions&) = default;
};

struct PullImageParams {
  std::string image;
  std::optional<PullImageOptions> options;
  std::optional<RegistryCredentialParams> credentials;
  // The caller's name for this pull; the running pull is registered under it so that a
  // dropped stream cancels exactly that pull.
  std::string task_id;
  friend bool operator==(const PullImageParams&, const PullImageParams&) = default;
};

template <>
struct RecordDecl<PullImageOptions> {
  static constexpr std::string_view name = "PullImageOptions";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("tag", &PullImageOptions::tag));
  }
};

template <>
struct RecordDecl<PullImageParams> {
  static constexpr std::string_view name = "PullImageParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("image", &PullImageParams::image),
                           optional_null("options", &PullImageParams::options),
                           optional_null("credentials", &PullImageParams::credentials),
                           required("taskId", &PullImageParams::task_id));
  }
};

}  // namespace kestrelyn::ipc
