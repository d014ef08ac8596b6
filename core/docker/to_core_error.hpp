#pragma once
// Where an engine client failure leaves the engine client: as the Docker kind of the core
// error, carrying the client's own display text.

#include "core/docker/error.hpp"
#include "core/error/core_error.hpp"

namespace kestrelyn::docker {

error::CoreError to_core_error(const DockerError& error);

}  // namespace kestrelyn::docker
