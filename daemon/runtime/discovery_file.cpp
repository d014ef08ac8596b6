/*
 * Writes the discovery record as pretty JSON in place of any earlier file, and removes it on
 * request without reporting failure.
 */
#include "daemon/runtime/discovery_file.hpp"

#include <unistd.h>

#include "base/fs/atomic_file.hpp"
#include "base/fs/private_directory.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::runtime {

std::string describe(const DiscoveryFileError& error) { return error.io.message(); }

std::expected<void, DiscoveryFileError> write_discovery_file(const std::filesystem::path& path,
                                                             const ipc::IpcDiscovery& record) {
  // A bare file name has an empty parent, and then no directory is created.
  if (auto parent = path.parent_path(); !parent.empty()) {
    if (auto created = base::fs::create_private_directories(parent); !created)
      return std::unexpected(DiscoveryFileError{created.error()});
  }
  auto text = ipc::to_pretty(record);
  if (auto written = base::fs::replace_file_atomically(path, text, 0600); !written)
    return std::unexpected(DiscoveryFileError{written.error()});
  return {};
}

// The result of unlink is discarded, so every failure is silent.
void delete_discovery_file(const std::filesystem::path& path) { ::unlink(path.c_str()); }

}  // namespace kestrelyn::runtime
