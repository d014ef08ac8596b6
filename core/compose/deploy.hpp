#pragma once
// A stack deployment: the compose file sent in the request written to a temporary file of the
// daemon's own (owner-only, removed afterwards whatever the outcome) and brought up from there.

#include <expected>
#include <filesystem>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "core/compose/types.hpp"
#include "core/error/core_error.hpp"
#include "core/runtime/runtime.hpp"
#include "core/state/engine_endpoint.hpp"
#include "ipc-types/compose/deploy_compose_stack_params.hpp"

namespace kestrelyn::compose {

// "{temporary folder}/kestrelyn-stack-{pid}-{32 hex digits of a random UUID}.yml".
std::filesystem::path stack_file_path();

// Writes `content` to a new file at `path` that only its owner may read; an existing file
// (or link) at the path is an error, never overwritten.
std::expected<void, error::CoreError> write_stack_file(const std::filesystem::path& path, const std::string& content);

// `docker`: the tool to run; absent, it is located as every compose command locates it.
boost::asio::awaitable<std::expected<types::DeployResult, error::CoreError>> deploy(
    state::DockerClient endpoint, runtime::RuntimeContext runtime, ipc::DeployComposeStackParams params,
    std::optional<std::filesystem::path> docker = std::nullopt);

}  // namespace kestrelyn::compose
