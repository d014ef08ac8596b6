#pragma once
// The last step of a backup: the staged work directory packed into the archive file, through a
// GNU tar writer and gzip, with the byte count reported as it grows. Blocking.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "core/async/cancellation.hpp"
#include "core/backup/progress.hpp"
#include "core/error/core_error.hpp"

namespace kestrelyn::backup::pack {

// Writes manifest.json, config.json, image.tar, then volumes/ and bind_mounts/ with their
// contents when those folders exist, into `fd`, which stays the caller's to flush and close.
std::expected<void, error::CoreError> pack_backup_archive(int fd, const std::filesystem::path& work_dir,
                                                          progress::ProgressSender sender,
                                                          async::CancellationToken token,
                                                          std::uint64_t initial_count);

}  // namespace kestrelyn::backup::pack
