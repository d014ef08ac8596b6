#pragma once
// The user's home directory.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrelyn::base::fs {

// $HOME when set and not empty, else the password database's entry for this user; nothing when
// neither is known.
std::optional<std::filesystem::path> home_directory();

// The same with the value of HOME given (nothing when it is unset), for callers that read their
// environment once.
std::optional<std::filesystem::path> home_directory_from(std::optional<std::string_view> home);

}  // namespace kestrelyn::base::fs
