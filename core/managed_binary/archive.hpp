#pragma once
// Takes one named executable out of a downloaded asset: a gzip-compressed tar, a zip, or the
// executable itself. Nothing else of the archive is written. These block; run them on the
// blocking pool.

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/managed_binary/error.hpp"

namespace kestrelyn::managed_binary::archive {

// The kind by the asset name's ending (".tgz" or ".tar.gz", ".zip", else the file itself),
// written to `install_path`.
std::expected<void, BinaryError> extract_to_install_path(std::string_view asset_name,
                                                         const std::filesystem::path& archive_path,
                                                         std::string_view binary_name,
                                                         const std::filesystem::path& install_path);

// The first entry, not a directory, whose last path component is `binary_name`.
std::expected<void, BinaryError> extract_named_binary_from_tar_gz(const std::filesystem::path& archive_path,
                                                                  std::string_view binary_name,
                                                                  const std::filesystem::path& install_path);

// The first entry whose name after its last "/" is `binary_name`. Every entry before it must be
// readable: an encrypted one fails the extraction.
std::expected<void, BinaryError> extract_named_binary_from_zip(const std::filesystem::path& archive_path,
                                                               std::string_view binary_name,
                                                               const std::filesystem::path& install_path);

}  // namespace kestrelyn::managed_binary::archive
