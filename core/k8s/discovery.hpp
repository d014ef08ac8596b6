#pragma once
// What the cluster serves: every API group with the resources of its preferred version.

#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/k8s/client.hpp"

namespace kestrelyn::k8s {

struct DiscoveredResource {
  std::string group;  // "" for the core group
  std::string version;
  std::string api_version;
  std::string kind;
  std::string plural;
  bool namespaced{false};
  std::vector<std::string> verbs;
};

struct DiscoveredGroup {
  std::string name;  // "" for the core group
  std::string preferred_version;
  std::vector<DiscoveredResource> resources;
};

// The resources of one group version's APIResourceList; subresources are left out.
std::vector<DiscoveredResource> read_resource_list(const Json& list, const std::string& group,
                                                   const std::string& version);

// The core group first, then the named groups in the server's order. A group whose own
// resource list cannot be read is left out; the rest still answers.
boost::asio::awaitable<std::expected<std::vector<DiscoveredGroup>, KubeError>> discover(KubeClient client);

}  // namespace kestrelyn::k8s
