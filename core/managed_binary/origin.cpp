#include "core/managed_binary/origin.hpp"

#include <algorithm>
#include <cstdlib>

namespace kestrelyn::managed_binary {

namespace {
constexpr std::string_view kHttps = "https://";
}

std::vector<std::string> release_service_hosts() {
  return {std::string(kReleaseHost), std::string(kAssetHost)};
}

std::optional<std::string> origin_host(std::string_view url) {
  if (url.size() < kHttps.size() || !url.starts_with(kHttps)) return std::nullopt;
  auto rest = url.substr(kHttps.size());
  return std::string(rest.substr(0, rest.find('/')));
}

bool is_origin_allowed(std::string_view url, const std::vector<std::string>& hosts) {
  auto host = origin_host(url);
  if (!host) return false;
  return std::find(hosts.begin(), hosts.end(), *host) != hosts.end();
}

ReleaseEndpoint release_endpoint_from_environment() {
  const char* value = std::getenv(std::string(kReleaseApiVariable).c_str());
  // An unset or empty variable gives the built-in API with no extra download host.
  if (value == nullptr || *value == '\0') return {std::string(kDefaultReleaseApi), std::nullopt};
  std::string base(value);
  while (base.ends_with('/')) base.pop_back();
  return {base, origin_host(base)};
}

}  // namespace kestrelyn::managed_binary
