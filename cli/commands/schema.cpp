#include "cli/commands/schema.hpp"

#include <boost/url/url.hpp>

#include "cli/client/call_client.hpp"

namespace kestrelyn::cli::commands::schema {

std::string schema_path(const std::optional<std::string>& rpc,
                        const std::optional<std::string>& format) {
  // Built with the URL library, so a name or format holding "/", "?", blanks or line breaks is
  // escaped instead of reshaping the request; ordinary names come out exactly as typed.
  boost::urls::url path;
  path.set_path("/v1/schema");
  if (rpc) path.segments().push_back(*rpc);
  if (format) path.params().append({"format", *format});
  return std::string(path.buffer());
}

std::expected<nlohmann::json, error::CliError> run(std::optional<std::string> rpc,
                                                   std::optional<std::string> format) {
  return client::get_json(schema_path(rpc, format));
}

}  // namespace kestrelyn::cli::commands::schema
