#pragma once
// Failures of driving Apple's `container` tool.

#include <string>

namespace kestrelyn::apple_container::error {

enum class AppleContainerErrorKind { NotInstalled };

struct AppleContainerError {
  AppleContainerErrorKind kind{AppleContainerErrorKind::NotInstalled};
};

std::string describe(const AppleContainerError& error);

}  // namespace kestrelyn::apple_container::error
