#include "core/docker/to_core_error.hpp"

namespace kestrelyn::docker {

error::CoreError to_core_error(const DockerError& error) {
  // Transport failures name the library's own words as their source; an engine's answer is
  // its own explanation and has none.
  std::optional<std::string> source;
  if (error.kind == DockerErrorKind::Io || error.kind == DockerErrorKind::Connect) {
    source = error.detail;
  }
  return error::CoreError::docker(describe(error), std::move(source));
}

}  // namespace kestrelyn::docker
