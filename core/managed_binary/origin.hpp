#pragma once
// Where the installer may fetch from. Downloads come only from the release service's own hosts;
// the release service's API address is fixed unless KESTRELYN_RELEASE_API_URL names another,
// which then also becomes a download host (its host with port, as it is written).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrelyn::managed_binary {

inline constexpr std::string_view kReleaseApiVariable = "KESTRELYN_RELEASE_API_URL";
inline constexpr std::string_view kDefaultReleaseApi = "https://api.github.com";
// The release pages and the host their asset downloads are sent on to.
inline constexpr std::string_view kReleaseHost = "github.com";
inline constexpr std::string_view kAssetHost = "release-assets.githubusercontent.com";

// The download hosts of every tool published on the release service.
std::vector<std::string> release_service_hosts();

// True when `url` starts with "https://" and its host part (up to the first "/") is exactly one
// of `hosts`: no case folding, and a port or user information makes it another host.
bool is_origin_allowed(std::string_view url, const std::vector<std::string>& hosts);

// The host part of an "https://" URL as the origin rule reads it; nothing for another scheme.
std::optional<std::string> origin_host(std::string_view url);

struct ReleaseEndpoint {
  std::string api_base;  // without a trailing "/"
  // The API's host when it was set through the environment: it serves downloads too.
  std::optional<std::string> extra_download_host;
};

// The endpoint from the environment variable when it is set and non-empty, else the built-in.
ReleaseEndpoint release_endpoint_from_environment();

}  // namespace kestrelyn::managed_binary
