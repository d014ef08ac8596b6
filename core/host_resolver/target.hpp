#pragma once
// What a host id stands for, gathered without connecting to anything: the local engine settings
// for "LOCALHOST", a saved host's row (and an SSH host's credential) otherwise.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <SQLiteCpp/Database.h>

#include "core/host_resolver/credential_store.hpp"
#include "core/host_resolver/error.hpp"
#include "core/host_resolver/local_settings.hpp"
#include "core/runtime/runtime.hpp"

namespace kestrelyn::host_resolver {

inline constexpr std::string_view kLocalHostId = "LOCALHOST";

struct LocalTarget {
  std::string id{kLocalHostId};
  std::string label{"Localhost"};
  PersistedLocalSettings settings;
  // The socket the settings lead to, when whoever built the target looked it up already;
  // empty: it is looked up when the target is resolved.
  std::optional<std::string> resolved_socket;

  friend bool operator==(const LocalTarget&, const LocalTarget&) = default;
};

// A saved SSH host, its columns as stored (nothing trimmed).
struct RemoteTarget {
  std::string id;
  std::string label;
  std::string username;
  std::string address;
  std::uint16_t port{};
  std::string auth_type;
  // The stored base64 form.
  std::string credential;
  std::optional<std::string> socket_path;
  runtime::RuntimePreference runtime_preference{runtime::RuntimePreference::Auto};
  std::optional<std::string> host_key_algorithm;
  std::optional<std::string> host_key_fingerprint;

  friend bool operator==(const RemoteTarget&, const RemoteTarget&) = default;
};

// A saved TCP host; `address` is "{address}:{port}" as stored.
struct TcpTarget {
  std::string id;
  std::string label;
  std::string address;

  friend bool operator==(const TcpTarget&, const TcpTarget&) = default;
};

struct HostResolutionTarget {
  std::variant<LocalTarget, RemoteTarget, TcpTarget> value;

  const std::string& id() const;

  friend bool operator==(const HostResolutionTarget&, const HostResolutionTarget&) = default;
};

// The local host, described by its settings alone.
HostResolutionTarget local_host_target(PersistedLocalSettings settings);

std::expected<HostResolutionTarget, HostResolveError> load_host_target_with_credentials(
    const std::filesystem::path& app_data_dir, SQLite::Database& connection, std::string_view host_id,
    CredentialStore& store);

// As above, with the credentials read over the same connection.
std::expected<HostResolutionTarget, HostResolveError> load_host_target(
    const std::filesystem::path& app_data_dir, SQLite::Database& connection, std::string_view host_id);

// The saved label; the id itself when there is no row or no label.
std::expected<std::string, HostResolveError> load_host_label(SQLite::Database& connection,
                                                            std::string_view host_id);

std::expected<runtime::RuntimePreference, HostResolveError> parse_remote_runtime_preference(
    std::optional<std::string_view> value);

enum class RemoteAuthKind { Password, Key };

// An SSH host's decoded secret, the way its auth type says to use it.
struct RemoteAuth {
  RemoteAuthKind kind{RemoteAuthKind::Password};
  std::string secret;
};

std::expected<RemoteAuth, HostResolveError> decode_remote_auth(const RemoteTarget& target);

}  // namespace kestrelyn::host_resolver
