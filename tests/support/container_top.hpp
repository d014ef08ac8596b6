#pragma once
// What runs in a container, as the fixture engine's `docker top` lists it.

#include <string>
#include <vector>

#include "tests/support/fixtures.hpp"

namespace kestrelyn::test {

// The command lines of a running container's processes, the main process included; one line
// saying why when the engine gives no listing.
std::vector<std::string> container_commands(const DockerFixture& engine, const std::string& container);

}  // namespace kestrelyn::test
