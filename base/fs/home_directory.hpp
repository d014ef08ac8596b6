#pragma once
// The user's home directory.

#include <filesystem>
#include <optional>

namespace kestrelyn::base::fs {

// $HOME when set and not empty, else the password database's entry for this user; nothing when
// neither is known.
std::optional<std::filesystem::path> home_directory();

}  // namespace kestrelyn::base::fs
