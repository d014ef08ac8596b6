#include "cli/commands/call.hpp"

#include "cli/client/call_client.hpp"
#include "cli/commands/host.hpp"
#include "cli/commands/procedures.hpp"

namespace kestrelyn::cli::commands::call {

using error::CliError;

nlohmann::json build_call_body(nlohmann::json params, bool yes) {
  bool confirm = yes;
  if (params.is_object()) {
    auto member = params.find("_confirm");
    if (member != params.end()) {
      if (member->is_boolean() && member->get<bool>()) confirm = true;
      params.erase(member);
    }
  }
  return nlohmann::json{{"confirm", confirm}, {"params", std::move(params)}};
}

std::expected<nlohmann::json, CliError> run(std::string rpc, std::string params, bool yes,
                                            std::optional<std::string> host) {
  if (!is_client_procedure(rpc)) return std::unexpected(CliError::unknown_rpc(std::move(rpc)));
  // The codec's reader bounds the nesting, so no params text can exhaust the stack.
  auto value = ipc::from_text<ipc::Json>(params);
  if (!value) return std::unexpected(CliError::json(std::move(value.error())));
  auto body = build_call_body(*value, yes);
  if (is_destructive(rpc) && !body["confirm"].get<bool>()) {
    return std::unexpected(CliError::confirmation_required());
  }
  // The configuration is read even for procedures sent without a host, so a broken file is
  // reported the same way for every call.
  auto chosen = host::resolve_cli_host(std::move(host));
  if (!chosen) return std::unexpected(chosen.error());
  std::optional<std::string> header;
  if (sends_host(rpc, *value)) header = std::move(chosen->id);
  return client::post_json("/v1/call/" + rpc, body, std::move(header));
}

}  // namespace kestrelyn::cli::commands::call
