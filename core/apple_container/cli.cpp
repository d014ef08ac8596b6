#include "core/apple_container/cli.hpp"

#include <cstdlib>
#include <string_view>

#include <unistd.h>

namespace kestrelyn::apple_container::cli {

std::expected<AppleContainerCli, error::AppleContainerError> AppleContainerCli::discover() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path == nullptr ? std::string_view{} : std::string_view{path};
  while (!rest.empty()) {
    auto colon = rest.find(':');
    auto entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(entry) / "container";
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
        return AppleContainerCli(candidate);
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::unexpected(error::AppleContainerError{error::AppleContainerErrorKind::NotInstalled});
}

}  // namespace kestrelyn::apple_container::cli
