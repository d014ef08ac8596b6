#pragma once
// A registry login for a pull or a push. "serveraddress" keeps the engine's own lower-case
// spelling, unlike the camelCase keys around it.

#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct RegistryCredentialParams {
  std::string username;
  std::string credential;  // the password in standard, padded base64
  std::string serveraddress;
  friend bool operator==(const RegistryCredentialParams&, const RegistryCredentialParams&) = default;
};

template <>
struct RecordDecl<RegistryCredentialParams> {
  static constexpr std::string_view name = "RegistryCredentialParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("username", &RegistryCredentialParams::username),
                           required("credential", &RegistryCredentialParams::credential),
                           required("serveraddress", &RegistryCredentialParams::serveraddress));
  }
};

}  // namespace kestrelyn::ipc
