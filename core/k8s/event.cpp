/*
 * Turns raw Event objects into the two row shapes and lists namespaces and events. derive is
 * shared by both row builders, so they agree on the fallback chains for times, count and
 * namespace. list_events and related_events each build a field selector, list events through the
 * client and map every returned item. Client failures become CoreError through kube_error.
 */
#include "core/k8s/event.hpp"

#include "core/k8s/object.hpp"
#include "core/k8s/resources.hpp"

namespace kestrelyn::k8s {

namespace asio = boost::asio;
using error::CoreError;

namespace {

// Each field stays empty when none of the fields it falls back through is present.
struct Derived {
  std::optional<std::string> first;
  std::optional<std::string> last;
  std::optional<std::int32_t> count;
  std::optional<std::string> namespace_name;
};

// Times prefer the legacy fields and fall back to the newer ones; for an event carrying only
// eventTime, first and last are both that time. The count comes from count, else series.count, and
// is narrowed to 32 bits.
Derived derive(const Json& event) {
  Derived out;
  out.first = time_at(&event, {"firstTimestamp"});
  if (!out.first) out.first = time_at(&event, {"eventTime"});
  out.last = time_at(&event, {"lastTimestamp"});
  if (!out.last) out.last = time_at(&event, {"series", "lastObservedTime"});
  if (!out.last) out.last = time_at(&event, {"eventTime"});
  if (auto count = integer_at(&event, {"count"})) {
    out.count = static_cast<std::int32_t>(*count);
  } else if (auto series = integer_at(&event, {"series", "count"})) {
    out.count = static_cast<std::int32_t>(*series);
  }
  // Present-but-empty counts: an event about a cluster-scoped object says so with "".
  out.namespace_name = text_at(&event, {"involvedObject", "namespace"});
  // metadata.namespace is read only when involvedObject.namespace is absent altogether.
  if (!out.namespace_name) out.namespace_name = text_at(&event, {"metadata", "namespace"});
  return out;
}

}  // namespace

namespace namespace_view {

// Lists namespaces across the cluster without options; items lacking metadata.name are skipped, so
// the result can be shorter than items.
asio::awaitable<std::expected<std::vector<std::string>, CoreError>> list_namespaces(KubeClient client) {
  auto listed_op = client.list(resources::kNamespaces, std::nullopt, {});
  auto listed = co_await std::move(listed_op);
  if (!listed) co_return std::unexpected(kube_error(listed.error()));
  std::vector<std::string> names;
  for (const auto& item : array_at(&*listed, {"items"})) {
    if (auto name = text_at(&item, {"metadata", "name"})) names.push_back(std::move(*name));
  }
  co_return names;
}

}  // namespace namespace_view

namespace event {

// The summary keeps kind, namespace, apiVersion and timestamps optional, and gives an empty string
// only for a missing object name.
ipc::K8sEventSummary event_to_summary(const Json& event) {
  auto derived = derive(event);
  return {.reason = text_at(&event, {"reason"}),
          .message = text_at(&event, {"message"}),
          .event_type = text_at(&event, {"type"}),
          .involved_object = text_or(&event, {"involvedObject", "name"}, ""),
          .involved_kind = text_at(&event, {"involvedObject", "kind"}),
          .namespace_name = std::move(derived.namespace_name),
          .api_version = text_at(&event, {"involvedObject", "apiVersion"}),
          .first_timestamp = std::move(derived.first),
          .last_timestamp = std::move(derived.last),
          .count = derived.count};
}

// The browse row has no apiVersion and turns a missing kind or namespace into an empty string.
ipc::K8sEventBrowseItem event_to_browse_item(const Json& event) {
  auto derived = derive(event);
  return {.reason = text_at(&event, {"reason"}),
          .message = text_at(&event, {"message"}),
          .event_type = text_at(&event, {"type"}),
          .involved_object = text_or(&event, {"involvedObject", "name"}, ""),
          .involved_kind = text_or(&event, {"involvedObject", "kind"}, ""),
          .namespace_name = derived.namespace_name.value_or(""),
          .first_timestamp = std::move(derived.first),
          .last_timestamp = std::move(derived.last),
          .count = derived.count};
}

std::optional<std::string> browse_selector(const std::optional<std::string>& event_type,
                                           const std::optional<std::string>& involved_kind) {
  std::vector<std::pair<std::string, std::string>> terms;
  if (event_type && !event_type->empty()) terms.emplace_back("type", *event_type);
  if (involved_kind && !involved_kind->empty()) terms.emplace_back("involvedObject.kind", *involved_kind);
  if (terms.empty()) return std::nullopt;
  return field_selector(terms);
}

asio::awaitable<std::expected<std::vector<ipc::K8sEventBrowseItem>, CoreError>> list_events(
    KubeClient client, std::optional<std::string> namespace_name, std::optional<std::string> event_type,
    std::optional<std::string> involved_kind) {
  ListOptions options{.field_selector = browse_selector(event_type, involved_kind)};
  auto listed_op = client.list(resources::kEvents, namespace_name, options);
  auto listed = co_await std::move(listed_op);
  if (!listed) co_return std::unexpected(kube_error(listed.error()));
  std::vector<ipc::K8sEventBrowseItem> rows;
  // Rows keep the order of the API's items.
  for (const auto& item : array_at(&*listed, {"items"})) rows.push_back(event_to_browse_item(item));
  co_return rows;
}

asio::awaitable<std::expected<std::vector<ipc::K8sEventSummary>, CoreError>> related_events(
    KubeClient client, std::string namespace_name, std::string name, std::optional<std::string> kind) {
  // The name term is always present, and the kind term follows only when a kind is given. For
  // example, name "web" and kind "Pod" yield the pairs involvedObject.name=web and
  // involvedObject.kind=Pod for field_selector. Unlike browse_selector, this adds an empty kind
  // string too.
  std::vector<std::pair<std::string, std::string>> terms{{"involvedObject.name", name}};
  if (kind) terms.emplace_back("involvedObject.kind", *kind);
  ListOptions options{.field_selector = field_selector(terms)};
  auto listed_op = client.list(resources::kEvents, namespace_name, options);
  auto listed = co_await std::move(listed_op);
  if (!listed) co_return std::unexpected(kube_error(listed.error()));
  std::vector<ipc::K8sEventSummary> rows;
  for (const auto& item : array_at(&*listed, {"items"})) rows.push_back(event_to_summary(item));
  co_return rows;
}

}  // namespace event

}  // namespace kestrelyn::k8s
