#pragma once
// Directories that hold tokens, secrets and the database are readable by their owner only.

#include <expected>
#include <filesystem>
#include <system_error>

namespace kestrelyn::base::fs {

// Creates `path` and any missing parents with mode 0700. An existing directory is fine and keeps
// its mode; an empty path is the working directory and needs nothing.
std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& path);

}  // namespace kestrelyn::base::fs
