#pragma once
// The synchronous request/response client through which commands talk to the daemon.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/error/cli_error.hpp"
#include "ipc-types/protocol/ipc_discovery.hpp"
#include "ipc-types/protocol/ping_response.hpp"

namespace kestrelyn::cli::client {

// GET /_ipc/ping with the discovery's token, within `limit`. A daemon that took the connection but
// answered nothing in time is daemon_handshake_failed; any other failure is an http_error.
std::expected<ipc::PingResponse, error::CliError> ping_daemon(const ipc::IpcDiscovery& discovery,
                                                              std::chrono::milliseconds limit);

// GET of a path such as /v1/schema; an error status is an http_error.
std::expected<nlohmann::json, error::CliError> get_json(std::string_view path);

// POST of a JSON body, with X-Kestrelyn-Host when a host is given. The reply's value, null for
// an empty reply, or the error the reply carries.
std::expected<nlohmann::json, error::CliError> post_json(std::string_view path,
                                                         const nlohmann::json& body,
                                                         std::optional<std::string> host);

// The mapping of a POST reply's status and body to a value or an error.
std::expected<nlohmann::json, error::CliError> parse_post_response_for_test(
    std::uint16_t status, std::string_view body);

}  // namespace kestrelyn::cli::client
