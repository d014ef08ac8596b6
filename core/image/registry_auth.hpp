#pragma once
// Registry credentials as the engine takes them: an auth configuration, JSON, base64-encoded
// into the X-Registry-Auth header of a pull or push.

#include <optional>
#include <string>

#include "ipc-types/image/registry_credential_params.hpp"

namespace kestrelyn::image::progress {

// The engine's auth configuration; members without a value are sent as null.
struct EngineAuthConfig {
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> auth;
  std::optional<std::string> email;
  std::optional<std::string> serveraddress;
  std::optional<std::string> identitytoken;
  std::optional<std::string> registrytoken;
  friend bool operator==(const EngineAuthConfig&, const EngineAuthConfig&) = default;
};

// The user name and server address as given; the password is `credential` decoded from
// standard base64 when that gives UTF-8 text, else `credential` itself.
EngineAuthConfig engine_auth_config(const ipc::RegistryCredentialParams& credentials);

std::optional<EngineAuthConfig> map_registry_credentials(
    const std::optional<ipc::RegistryCredentialParams>& credentials);

// The JSON of the configuration, members in the engine's order, null for the missing ones.
std::string auth_config_json(const EngineAuthConfig& config);

// The X-Registry-Auth value. The engine decodes this header with the URL-safe base64 alphabet
// ("-" and "_", padded), so a password whose standard encoding holds "+" or "/" would reach it
// garbled in the standard one.
std::string registry_auth_header(const EngineAuthConfig& config);

}  // namespace kestrelyn::image::progress
