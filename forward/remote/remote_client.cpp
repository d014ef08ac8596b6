#include "forward/remote/remote_client.hpp"

#include <fmt/format.h>

#include "core/text/unicode_space.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::forward::remote {

namespace {

// The configuration as the codec reads it. The credential is an object tagged by its one key,
// a form the codec does not declare, so it is read as a free value and checked below.
struct ConfigWire {
  std::string username;
  std::string address;
  std::uint16_t port{};
  ipc::Json auth;
  std::optional<std::string> socket_path;
  bool socket_path_explicit{false};
  RuntimePreference runtime_preference{RuntimePreference::Auto};
  std::optional<std::string> connection_id;
};

}  // namespace

}  // namespace kestrelyn::forward::remote

template <>
struct kestrelyn::ipc::EnumDecl<kestrelyn::forward::remote::RuntimePreference> {
  using RuntimePreference = kestrelyn::forward::remote::RuntimePreference;
  static constexpr std::string_view name = "RuntimePreference";
  static constexpr std::string_view doc = "Which engine's socket probing looks for.";
  static constexpr std::array values = {
      std::pair{RuntimePreference::Auto, std::string_view{"auto"}},
      std::pair{RuntimePreference::Docker, std::string_view{"docker"}},
      std::pair{RuntimePreference::Podman, std::string_view{"podman"}},
  };
};

template <>
struct kestrelyn::ipc::RecordDecl<kestrelyn::forward::remote::ConfigWire> {
  using W = kestrelyn::forward::remote::ConfigWire;
  static constexpr std::string_view name = "RemoteClientConfig";
  static constexpr std::string_view doc = "An SSH engine host.";
  static constexpr auto fields() {
    return std::make_tuple(
        required("username", &W::username, "SSH login user name."),
        required("address", &W::address, "SSH server host name or address, used unchanged."),
        required("port", &W::port, "SSH server port."),
        required("auth", &W::auth, "{\"password\": text} or {\"publicKey\": private key text}."),
        optional_null("socketPath", &W::socket_path, "The engine's socket on the host."),
        defaulted("socketPathExplicit", &W::socket_path_explicit, "The socket path is used without probing."),
        defaulted("runtimePreference", &W::runtime_preference, "Which engine probing looks for."),
        optional_null("connectionId", &W::connection_id, "The saved host the client stands for."));
  }
};

namespace kestrelyn::forward::remote {

namespace {

std::expected<Authentication, std::string> read_authentication(const nlohmann::json& value) {
  if (!value.is_object() || value.size() != 1) {
    return std::unexpected(std::string(
        "invalid auth: expected an object with exactly one key, \"password\" or \"publicKey\""));
  }
  auto member = value.begin();
  const std::string& key = member.key();
  const nlohmann::json& text = member.value();
  if (key != "password" && key != "publicKey") {
    return std::unexpected(fmt::format("unknown variant `{}`, expected `password` or `publicKey`", key));
  }
  if (!text.is_string()) return std::unexpected(fmt::format("invalid auth: `{}` must be a string", key));
  if (key == "password") return Authentication{Authentication::Password{text.get<std::string>()}};
  return Authentication{Authentication::PublicKey{text.get<std::string>()}};
}

}  // namespace

std::string_view json_text(RuntimePreference preference) {
  switch (preference) {
    case RuntimePreference::Auto: return "auto";
    case RuntimePreference::Docker: return "docker";
    case RuntimePreference::Podman: return "podman";
  }
  return "auto";
}

std::string_view display_name(RuntimePreference preference) {
  switch (preference) {
    case RuntimePreference::Auto: return "Auto";
    case RuntimePreference::Docker: return "Docker";
    case RuntimePreference::Podman: return "Podman";
  }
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
  if (config.socket_path) {
    auto trimmed = text::trim_unicode_space(*config.socket_path);
    if (!trimmed.empty()) {
      client.socket_path = std::string(trimmed);
      client.socket_path_explicit = config.socket_path_explicit;
    }
  }
  return client;
}

std::string RemoteClient::id() const { return fmt::format("{}@{}:{}", username, address, port); }

std::expected<RemoteClientConfig, std::string> read_remote_client_config(const nlohmann::json& value) {
  auto wire = ipc::from_tree<ConfigWire>(value);
  if (!wire) return std::unexpected(std::move(wire).error());
  auto auth = read_authentication(wire->auth);
  if (!auth) return std::unexpected(std::move(auth).error());
  return RemoteClientConfig{std::move(wire->username), std::move(wire->address), wire->port, std::move(*auth),
                            std::move(wire->socket_path), wire->socket_path_explicit, wire->runtime_preference,
                            std::move(wire->connection_id)};
}

std::expected<RemoteClient, std::string> read_remote_client(const nlohmann::json& value) {
  auto config = read_remote_client_config(value);
  if (!config) return std::unexpected(std::move(config).error());
  return RemoteClient::from_config(std::move(*config));
}

}  // namespace kestrelyn::forward::remote
