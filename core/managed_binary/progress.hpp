#pragma once
// One progress item of an install, in the order the stages happen. Each tool maps these one for
// one onto its own wire record.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::managed_binary::progress {

struct ResolvingRelease {};
struct DownloadingChecksum {};
struct Downloading {
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> total;
};
struct Verifying {};
struct Extracting {};
struct Installing {};
struct Completed {
  std::string version;
  std::filesystem::path path;
};
// The install ended with an error; the item comes last.
struct Failed {
  std::string code;
  std::string message;
  std::optional<ipc::Json> details;
};

using BinaryInstallProgress = std::variant<ResolvingRelease, DownloadingChecksum, Downloading, Verifying, Extracting,
                                           Installing, Completed, Failed>;

}  // namespace kestrelyn::managed_binary::progress
