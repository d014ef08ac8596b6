#include "core/apple_container/error.hpp"

namespace kestrelyn::apple_container::error {

std::string describe(const AppleContainerError& error) {
  switch (error.kind) {
    case AppleContainerErrorKind::NotInstalled: return "apple container is not installed";
  }
  return "apple container failed";
}

}  // namespace kestrelyn::apple_container::error
