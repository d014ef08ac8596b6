#pragma once
// The hosts the sampler samples and the alert engine watches: the local engine first, then the
// saved hosts by label, then id.

#include <expected>
#include <filesystem>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "core/host_resolver/credential_store.hpp"
#include "core/host_resolver/error.hpp"
#include "core/host_resolver/target.hpp"

namespace kestrelyn::time_series {

// A saved SSH host without a stored credential cannot be reached and is left out; a TCP host
// needs none. A faulty persist.json, credential store or stored runtime preference fails the
// whole list.
std::expected<std::vector<host_resolver::HostResolutionTarget>, host_resolver::HostResolveError>
load_sample_targets_with_credentials(const std::filesystem::path& app_data_dir, SQLite::Database& connection,
                                     host_resolver::CredentialStore& store);

// As above, with the credentials read over the same connection.
std::expected<std::vector<host_resolver::HostResolutionTarget>, host_resolver::HostResolveError>
load_sample_targets(const std::filesystem::path& app_data_dir, SQLite::Database& connection);

}  // namespace kestrelyn::time_series
