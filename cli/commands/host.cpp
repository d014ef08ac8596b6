/*
 * Decides which engine host a command addresses and stores the sticky choice.
 * resolve_effective_host ranks the flag, KESTRELYN_HOST and the configured sticky host.
 * resolve_cli_host feeds that ranking from the environment and the configuration and rejects ids
 * longer than a request header value allows, naming where the id came from. current reports the
 * choice made without --host, and use_host applies the same length limit before saving.
 */
#include "cli/commands/host.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "cli/client/http.hpp"
#include "cli/config/cli_config.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::cli::commands::host {

EffectiveHost resolve_effective_host(std::optional<std::string> flag,
                                     std::optional<std::string> environment,
                                     std::optional<std::string> sticky) {
  // Example: no flag, KESTRELYN_HOST set to an empty value and a sticky host saved: the empty
  // value wins, with source "env".
  if (flag) return {std::move(*flag), "flag"};
  if (environment) return {std::move(*environment), "env"};
  if (sticky) return {std::move(*sticky), "sticky"};
  return {"LOCALHOST", "default"};
}

namespace {

// Names the setting the user would change, for error messages. Every tag other than "flag" and
// "env" gets the configuration wording.
std::string source_name(std::string_view source) {
  if (source == "flag") return "--host";
  if (source == "env") return "KESTRELYN_HOST";
  return "the client configuration's stickyHost";
}

}  // namespace

std::optional<std::string> environment_host() {
  const char* value = std::getenv("KESTRELYN_HOST");
  // An unset variable or one that is not valid UTF-8 counts as absent, so resolution falls through
  // to the sticky host instead of failing.
  if (value == nullptr || !base::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::expected<EffectiveHost, error::CliError> resolve_cli_host(std::optional<std::string> flag) {
  auto config = config::load_config();
  if (!config) return std::unexpected(config.error());
  auto chosen = resolve_effective_host(std::move(flag), environment_host(), std::move(config->sticky_host));
  // The id travels in a request header; no saved host's id comes near this length.
  if (chosen.id.size() > client::max_header_value_bytes) {
    // Example: an over-long id given with the flag fails with "host id from --host is N bytes
    // long".
    return std::unexpected(error::CliError::other(fmt::format("host id from {} is {} bytes long; at most {} are accepted",
                                                              source_name(chosen.source), chosen.id.size(),
                                                              client::max_header_value_bytes)));
  }
  return chosen;
}

std::expected<nlohmann::json, error::CliError> current() {
  // The global --host is deliberately not consulted: this reports what a command without it
  // would address.
  auto chosen = resolve_cli_host(std::nullopt);
  if (!chosen) return std::unexpected(chosen.error());
  return nlohmann::json{{"hostId", chosen->id}, {"source", chosen->source}};
}

std::expected<nlohmann::json, error::CliError> use_host(std::string host_id) {
  // Saved, it would fail every later command.
  if (host_id.size() > client::max_header_value_bytes) {
    return std::unexpected(error::CliError::other(fmt::format("host id is {} bytes long; at most {} are accepted",
                                                              host_id.size(), client::max_header_value_bytes)));
  }
  // The length is checked before saving, so an over-long id is never written to the configuration.
  auto saved = config::save_sticky_host(host_id);
  if (!saved) return std::unexpected(saved.error());
  return nlohmann::json{{"hostId", std::move(host_id)}, {"source", "sticky"}};
}

}  // namespace kestrelyn::cli::commands::host
