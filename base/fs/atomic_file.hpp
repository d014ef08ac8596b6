#pragma once
// Files of our own are replaced in one step, so a reader sees the old file or the new one and
// never a mixture.

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace kestrelyn::base::fs {

// The sibling a replacement is written to first: the target's name plus ".tmp".
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// Writes `contents` to the temporary sibling, flushes it to disk and renames it over `target`.
// The sibling is created exclusively with `mode` (a leftover one is removed first), so the
// write never follows a link someone placed there. On failure the target is unchanged.
std::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& target,
                                                             std::string_view contents,
                                                             mode_t mode);

}  // namespace kestrelyn::base::fs
