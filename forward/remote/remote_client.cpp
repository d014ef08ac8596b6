/*
 * Builds a RemoteClient from its configuration and gives the names used in messages and ids.
 * Fields are copied as they are, except the socket path, which is trimmed or left at its default.
 */
#include "forward/remote/remote_client.hpp"

#include <fmt/format.h>

#include "base/text/unicode_space.hpp"

namespace kestrelyn::forward::remote {

std::string_view display_name(RuntimePreference preference) {
  switch (preference) {
    case RuntimePreference::Auto: return "Auto";
    case RuntimePreference::Docker: return "Docker";
    case RuntimePreference::Podman: return "Podman";
  }
  // Reached only for a value outside the three enumerators.
  return "Auto";
}

RemoteClient RemoteClient::from_config(RemoteClientConfig config) {
  RemoteClient client;
  client.username = std::move(config.username);
  client.address = std::move(config.address);
  client.port = config.port;
  client.auth = std::move(config.auth);
  client.runtime_preference = config.runtime_preference;
  client.connection_id = std::move(config.connection_id);
  // The explicit flag is taken only together with a kept path; "  /run/x.sock " becomes
  // "/run/x.sock", and a blank path leaves the default and false.
  if (config.socket_path) {
    auto trimmed = base::text::trim_unicode_space(*config.socket_path);
    if (!trimmed.empty()) {
      client.socket_path = std::string(trimmed);
      client.socket_path_explicit = config.socket_path_explicit;
    }
  }
  return client;
}

std::string RemoteClient::id() const { return fmt::format("{}@{}:{}", username, address, port); }

}  // namespace kestrelyn::forward::remote
