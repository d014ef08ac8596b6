/*
 * Walks Kubernetes API discovery. It reads /api for the core group's first listed version, then
 * /apis for each named group's preferred version, and turns every resource list into
 * DiscoveredResource entries grouped by group and version.
 */
#include "core/k8s/discovery.hpp"

#include "core/k8s/object.hpp"

namespace kestrelyn::k8s {

namespace asio = boost::asio;

// Names containing '/' are subresources such as pods/log and are skipped. api_version is the bare
// version for the core group (""), e.g. "v1", and "group/version" otherwise, e.g. "apps/v1".
// namespaced reads as false when absent, and verbs that are not strings are dropped.
std::vector<DiscoveredResource> read_resource_list(const Json& list, const std::string& group,
                                                   const std::string& version) {
  std::vector<DiscoveredResource> out;
  for (const auto& resource : array_at(&list, {"resources"})) {
    auto plural = text_or(&resource, {"name"}, "");
    if (plural.empty() || plural.find('/') != std::string::npos) continue;
    DiscoveredResource entry{.group = group,
                             .version = version,
                             .api_version = group.empty() ? version : group + "/" + version,
                             .kind = text_or(&resource, {"kind"}, ""),
                             .plural = std::move(plural),
                             .namespaced = bool_at(&resource, {"namespaced"}).value_or(false)};
    for (const auto& verb : array_at(&resource, {"verbs"})) {
      if (verb.is_string()) entry.verbs.push_back(verb.get<std::string>());
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// A failed /api, core version list or /apis request fails the whole discovery. Only the first core
// version is read.
asio::awaitable<std::expected<std::vector<DiscoveredGroup>, KubeError>> discover(KubeClient client) {
  std::vector<DiscoveredGroup> groups;
  auto core_op = client.get_json("/api", {});
  auto core = co_await std::move(core_op);
  if (!core) co_return std::unexpected(std::move(core).error());
  const auto& core_versions = array_at(&*core, {"versions"});
  if (!core_versions.empty() && core_versions.front().is_string()) {
    const auto version = core_versions.front().get<std::string>();
    auto listed_op = client.get_json("/api/" + version, {});
    auto listed = co_await std::move(listed_op);
    if (!listed) co_return std::unexpected(std::move(listed).error());
    groups.push_back({"", version, read_resource_list(*listed, "", version)});
  }
  auto named_op = client.get_json("/apis", {});
  auto named = co_await std::move(named_op);
  if (!named) co_return std::unexpected(std::move(named).error());
  for (const auto& group : array_at(&*named, {"groups"})) {
    auto name = text_or(&group, {"name"}, "");
    auto version = text_at(&group, {"preferredVersion", "version"});
    // Groups without a name or a preferred version are skipped.
    if (name.empty() || !version) continue;
    auto listed_op = client.get_json("/apis/" + name + "/" + *version, {});
    auto listed = co_await std::move(listed_op);
    // A failed group list is skipped so that one broken group does not hide the rest; only
    // cancellation stops the walk.
    if (!listed) {
      if (listed.error().kind == KubeErrorKind::Cancelled) co_return std::unexpected(std::move(listed).error());
      continue;
    }
    groups.push_back({name, *version, read_resource_list(*listed, name, *version)});
  }
  co_return groups;
}

}  // namespace kestrelyn::k8s
