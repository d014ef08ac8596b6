/*
 * Declares the push_image request record and its RecordDecl; image is the one required key, while
 * tag and credentials are optional_null.
 */
#pragma once
// Parameters of the `push_image` stream.

#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/image/registry_credential_params.hpp"

namespace kestrelyn::ipc {

struct PushImageParams {
  std::string image;
  std::optional<std::string> tag;
  // Reuses RegistryCredentialParams, the same record PullImageParams carries, so pull and push
  // share one login shape.
  std::optional<RegistryCredentialParams> credentials;
  friend bool operator==(const PushImageParams&, const PushImageParams&) = default;
};

template <>
struct RecordDecl<PushImageParams> {
  static constexpr std::string_view name = "PushImageParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("image", &PushImageParams::image),
                           optional_null("tag", &PushImageParams::tag),
                           optional_null("credentials", &PushImageParams::credentials));
  }
};

}  // namespace kestrelyn::ipc
