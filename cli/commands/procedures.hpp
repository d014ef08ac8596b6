#pragma once
// The procedures the client may call by name, and the client's own rules about them.

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrelyn::cli::commands::call {

// The 119 procedure names the client accepts, in table order.
std::span<const std::string_view> client_procedures();

// Byte-for-byte membership of the table.
bool is_client_procedure(std::string_view rpc);

// Procedures that must be confirmed (with --yes, or `_confirm` for `call`) before anything is sent.
bool is_destructive(std::string_view rpc);

// Whether the request carries X-Kestrelyn-Host: not for ping_host, tunnel_status, the k8s_,
// wsl_, hub_ and trivy_ procedures, nor for tunnel_list asking for all hosts.
bool sends_host(std::string_view rpc, const nlohmann::json& params);

}  // namespace kestrelyn::cli::commands::call
