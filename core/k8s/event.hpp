#pragma once
// Namespaces and events: the two small views, the two event rows, and the lookup of the events
// about one object that every detail view makes.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error/core_error.hpp"
#include "core/k8s/client.hpp"
#include "ipc-types/k8s/cluster_views.hpp"

namespace kestrelyn::k8s {

namespace namespace_view {
boost::asio::awaitable<std::expected<std::vector<std::string>, error::CoreError>> list_namespaces(KubeClient client);
}

namespace event {

ipc::K8sEventSummary event_to_summary(const Json& event);
ipc::K8sEventBrowseItem event_to_browse_item(const Json& event);

// The selector of the event browser: "type=..." and "involvedObject.kind=...", an empty filter
// being no filter; none when neither applies.
std::optional<std::string> browse_selector(const std::optional<std::string>& event_type,
                                           const std::optional<std::string>& involved_kind);

boost::asio::awaitable<std::expected<std::vector<ipc::K8sEventBrowseItem>, error::CoreError>> list_events(
    KubeClient client, std::optional<std::string> namespace_name, std::optional<std::string> event_type,
    std::optional<std::string> involved_kind);

// The events of `namespace_name` about the object called `name` (of `kind` when given), in the
// API's order; a failure is the client's text.
boost::asio::awaitable<std::expected<std::vector<ipc::K8sEventSummary>, error::CoreError>> related_events(
    KubeClient client, std::string namespace_name, std::string name, std::optional<std::string> kind);

}  // namespace event

}  // namespace kestrelyn::k8s
