#pragma once
// An SSH host whose container engine the forward library reaches. Callers describe the host as a
// typed configuration; turning it into a client applies the defaults and tidies the remote
// socket path.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrelyn::forward::remote {

enum class RuntimePreference { Auto, Docker, Podman };

// "Auto", "Docker" or "Podman": for messages.
std::string_view display_name(RuntimePreference preference);

struct Authentication {
  struct Password {
    std::string password;
    friend bool operator==(const Password&, const Password&) = default;
  };
  // The whole private key text; it is parsed when a session authenticates, never with a
  // passphrase.
  struct PublicKey {
    std::string private_key;
    friend bool operator==(const PublicKey&, const PublicKey&) = default;
  };
  std::variant<Password, PublicKey> value;

  friend bool operator==(const Authentication&, const Authentication&) = default;
};

struct RemoteClientConfig {
  std::string username;
  std::string address;
  std::uint16_t port{};
  Authentication auth;
  std::optional<std::string> socket_path;
  bool socket_path_explicit{false};
  RuntimePreference runtime_preference{RuntimePreference::Auto};
  std::optional<std::string> connection_id;

  friend bool operator==(const RemoteClientConfig&, const RemoteClientConfig&) = default;
};

inline constexpr std::string_view kDefaultSocketPath = "/var/run/docker.sock";

struct RemoteClient {
  std::string username;
  std::string address;
  std::uint16_t port{};
  Authentication auth;
  std::string socket_path{kDefaultSocketPath};
  // The path is the user's and is used without probing.
  bool socket_path_explicit{false};
  RuntimePreference runtime_preference{RuntimePreference::Auto};
  std::optional<std::string> connection_id;

  // A blank or absent socket path becomes the default one, which is never explicit; otherwise
  // the path is trimmed.
  static RemoteClient from_config(RemoteClientConfig config);

  // "{username}@{address}:{port}", as stored: nothing is normalised.
  std::string id() const;

  friend bool operator==(const RemoteClient&, const RemoteClient&) = default;
};

}  // namespace kestrelyn::forward::remote
