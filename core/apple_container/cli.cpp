#include "core/apple_container/cli.hpp"

#include "base/process/executable_lookup.hpp"

namespace kestrelyn::apple_container::cli {

std::expected<AppleContainerCli, error::AppleContainerError> AppleContainerCli::discover() {
  if (auto found = base::process::find_executable("container", base::process::path_directories())) {
    return AppleContainerCli(*found);
  }
  return std::unexpected(error::AppleContainerError{error::AppleContainerErrorKind::NotInstalled});
}

}  // namespace kestrelyn::apple_container::cli
