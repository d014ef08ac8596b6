#pragma once
// The discovery file tells clients that a daemon serves this data directory, on which port and
// with which token. It is written once the listener is bound and removed at orderly shutdown.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "ipc-types/protocol/ipc_discovery.hpp"

namespace kestrelyn::runtime {

struct DiscoveryFileError {
  std::error_code io;
};

std::string describe(const DiscoveryFileError& error);

// Pretty JSON (two-space indentation, no line feed at the end), owner-only, replaced in one step
// so a reader sees the old file or the new one, never part of one. Recreates the directory when
// it has gone.
std::expected<void, DiscoveryFileError> write_discovery_file(const std::filesystem::path& path,
                                                             const ipc::IpcDiscovery& record);

// Removes the file; a file that is not there is fine, and so is any other failure.
void delete_discovery_file(const std::filesystem::path& path);

}  // namespace kestrelyn::runtime
