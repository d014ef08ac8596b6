#pragma once
// Apple's `container` tool, an engine of its own on macOS hosts.

#include <expected>
#include <filesystem>

#include "core/apple_container/error.hpp"

namespace kestrelyn::apple_container::cli {

class AppleContainerCli {
 public:
  // The tool found through PATH (absolute entries only).
  static std::expected<AppleContainerCli, error::AppleContainerError> discover();

  const std::filesystem::path& executable() const { return executable_; }

 private:
  explicit AppleContainerCli(std::filesystem::path executable) : executable_(std::move(executable)) {}
  std::filesystem::path executable_;
};

}  // namespace kestrelyn::apple_container::cli
