#pragma once
// Saved hosts: validating, storing and reading rows of ssh_connections, with the SSH hosts'
// credentials kept through the credential store. Each writing operation runs in one
// transaction, so a failure leaves the tables as they were.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "core/host_crud/error.hpp"
#include "core/host_resolver/credential_store.hpp"
#include "ipc-types/host/host_params.hpp"
#include "ipc-types/host/host_summary.hpp"

namespace kestrelyn::host_crud {

enum class CredentialRule { Required, Optional };

// The validated values of one row to write.
struct HostWrite {
  std::string label;
  std::string icon;
  ipc::HostConnectionType connection_type{ipc::HostConnectionType::Ssh};
  std::string address;
  std::uint16_t port{};
  std::string username;
  std::string auth_type;
  std::optional<std::string> socket_path;
  std::string runtime_preference;
  std::optional<std::string> host_key_algorithm;
  std::optional<std::string> host_key_fingerprint;
  // The raw secret, not yet encoded.
  std::optional<std::string> credential;

  static std::expected<HostWrite, HostCrudError> build(
      std::string label, std::string icon, ipc::HostConnectionType connection_type, std::string address,
      std::uint16_t port, std::optional<std::string> username, std::optional<ipc::HostAuthType> auth_type,
      std::optional<std::string> credential, std::optional<std::string> socket_path,
      std::optional<std::string> runtime_preference, std::optional<std::string> host_key_algorithm,
      std::optional<std::string> host_key_fingerprint, CredentialRule credential_rule);
};

// Ordered by created_at, then id.
std::expected<std::vector<ipc::HostSummary>, HostCrudError> list_hosts(SQLite::Database& connection);

std::expected<ipc::HostSummary, HostCrudError> create_host(SQLite::Database& connection,
                                                           host_resolver::CredentialStore& store,
                                                           const ipc::CreateHostParams& params);

std::expected<ipc::HostSummary, HostCrudError> update_host(SQLite::Database& connection,
                                                           host_resolver::CredentialStore& store,
                                                           const ipc::UpdateHostParams& params);

std::expected<void, HostCrudError> delete_host(SQLite::Database& connection, host_resolver::CredentialStore& store,
                                               std::string_view host_id);

std::expected<ipc::HostSummary, HostCrudError> load_host(SQLite::Database& connection, std::string_view host_id);

// One row of the summary columns, read by position.
std::expected<ipc::HostSummary, std::string> row_to_summary(SQLite::Statement& row);

}  // namespace kestrelyn::host_crud
