#pragma once
// One procedure call through the daemon's generic call route.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::cli::commands::call {

// {"confirm", "params"}: confirm is `yes`, or a `_confirm` member of the params that is true;
// the `_confirm` member is removed from an object in either case.
nlohmann::json build_call_body(nlohmann::json params, bool yes);

// Checks the name against the client's table, reads the params text, refuses an unconfirmed
// destructive procedure before anything is sent, picks the host and posts to /v1/call/{rpc}.
// The daemon's answer (null for an empty one) or the failure.
std::expected<nlohmann::json, error::CliError> run(std::string rpc, std::string params, bool yes,
                                                   std::optional<std::string> host);

// The same with a parameters record, written by its own writer.
template <class Params>
std::expected<nlohmann::json, error::CliError> run_params(std::string rpc, const Params& params,
                                                          bool yes,
                                                          std::optional<std::string> host) {
  return run(std::move(rpc), ipc::to_compact(params), yes, std::move(host));
}

// Calls the procedure and prints its answer with the value printer.
template <class Params>
std::expected<void, error::CliError> run_and_print(output::Output& out, std::string rpc,
                                                   const Params& params,
                                                   std::optional<std::string> host, bool pretty,
                                                   bool yes = false) {
  auto answer = run_params(std::move(rpc), params, yes, std::move(host));
  if (!answer) return std::unexpected(answer.error());
  out.print_value(*answer, pretty);
  return {};
}

}  // namespace kestrelyn::cli::commands::call
