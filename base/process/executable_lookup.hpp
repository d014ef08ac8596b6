#pragma once
// Finding a program the way a shell would, minus the parts that make the answer depend on the
// folder a program happened to be started in.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrelyn::base::process {

// The absolute entries of a PATH value, in order. Empty and relative entries are skipped: they
// would run whatever the working directory holds.
std::vector<std::filesystem::path> absolute_path_entries(std::optional<std::string_view> path_variable);

// The absolute entries of this process's own PATH.
std::vector<std::filesystem::path> path_directories();

// A regular file (after links) that this user may execute.
bool is_executable_file(const std::filesystem::path& candidate);

// The first of `directories` that holds `name` as an executable file.
std::optional<std::filesystem::path> find_executable(std::string_view name,
                                                     const std::vector<std::filesystem::path>& directories);

}  // namespace kestrelyn::base::process
