#pragma once
// One secret (password or private key) per saved SSH host, kept as the standard base64 of its
// text.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>

#include "core/host_resolver/error.hpp"

namespace kestrelyn::host_resolver {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored (still encoded) credential, nothing when the host has none.
  virtual std::expected<std::optional<std::string>, HostResolveError> load_credential(
      std::string_view host_id) = 0;
  // Replaces whatever the host had.
  virtual std::expected<void, HostResolveError> store_credential(std::string_view host_id,
                                                                 std::string_view credential) = 0;
  virtual std::expected<void, HostResolveError> delete_credential(std::string_view host_id) = 0;
};

// The ssh_credentials table over a borrowed connection, used by one thread at a time.
class SqliteCredentialStore final : public CredentialStore {
 public:
  explicit SqliteCredentialStore(SQLite::Database& connection) : connection_(connection) {}

  std::expected<std::optional<std::string>, HostResolveError> load_credential(
      std::string_view host_id) override;
  std::expected<void, HostResolveError> store_credential(std::string_view host_id,
                                                         std::string_view credential) override;
  std::expected<void, HostResolveError> delete_credential(std::string_view host_id) override;

 private:
  SQLite::Database& connection_;
};

// A new UUID version 4 in lower-case hyphenated form.
std::string new_uuid_v4();

}  // namespace kestrelyn::host_resolver
