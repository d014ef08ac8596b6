/*
 * Turns client credentials into the engine's auth configuration, then serialises it as compact
 * JSON with every member present, and finally as the URL-safe base64 header value built from that
 * JSON.
 */
#include "core/image/registry_auth.hpp"

#include <nlohmann/json.hpp>

#include "base/text/base64.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::image::progress {

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  // An absent member becomes JSON null rather than being left out of the object.
  if (!value) return nullptr;
  return *value;
}

}  // namespace

EngineAuthConfig engine_auth_config(const ipc::RegistryCredentialParams& credentials) {
  EngineAuthConfig config;
  config.username = credentials.username;
  config.serveraddress = credentials.serveraddress;
  auto decoded = base::text::base64_decode(credentials.credential);
  // A credential that is not valid base64, or that decodes to bytes that are not UTF-8, is used as
  // the password exactly as given.
  if (decoded && !base::text::utf8_error(*decoded)) {
    config.password = std::move(*decoded);
  } else {
    config.password = credentials.credential;
  }
  return config;
}

std::optional<EngineAuthConfig> map_registry_credentials(
    const std::optional<ipc::RegistryCredentialParams>& credentials) {
  if (!credentials) return std::nullopt;
  return engine_auth_config(*credentials);
}

std::string auth_config_json(const EngineAuthConfig& config) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["username"] = optional_text(config.username);
  json["password"] = optional_text(config.password);
  json["auth"] = optional_text(config.auth);
  json["email"] = optional_text(config.email);
  json["serveraddress"] = optional_text(config.serveraddress);
  json["identitytoken"] = optional_text(config.identitytoken);
  json["registrytoken"] = optional_text(config.registrytoken);
  // The output is compact; with the replace handler, invalid UTF-8 in a member is swapped for the
  // replacement character instead of making the dump throw.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string registry_auth_header(const EngineAuthConfig& config) {
  std::string encoded = base::text::base64_encode(auth_config_json(config));
  // Only these two characters are mapped; any "=" padding stays as it is.
  for (auto& c : encoded) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return encoded;
}

}  // namespace kestrelyn::image::progress
