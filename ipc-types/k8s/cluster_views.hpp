/*
 * Declares the records the Kubernetes views answer with, each paired with a RecordDecl that maps
 * members to camelCase wire keys. The list envelope is a template over the row type. The two event
 * records carry nearly the same keys but differ in which are required: the browse row requires
 * involvedKind and namespace, while the summary leaves them optional and also carries apiVersion.
 */
#pragma once
// Answers shared by the Kubernetes views: the cluster catalog row, the list envelope every list
// view answers with, and the two event rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// Every field is a required string; cluster_type and status are plain strings, so this record does
// not limit them to a fixed set of values.
struct K8sCluster {
  std::string id;
  std::string name;
  std::string cluster_type;
  std::string status;
  std::string context;

  friend bool operator==(const K8sCluster&, const K8sCluster&) = default;
};

// `forbidden` and `truncated` are never both true; a forbidden list has no items.
template <class T>
struct K8sListResult {
  // items is a plain vector listed as required, so a forbidden answer still carries the key,
  // holding no rows.
  std::vector<T> items;
  bool forbidden{};
  bool truncated{};

  friend bool operator==(const K8sListResult&, const K8sListResult&) = default;
};

// Unlike K8sEventBrowseItem, involved_kind and namespace_name may be absent here and api_version
// is carried; involved_object is the one required string in both event records.
struct K8sEventSummary {
  std::optional<std::string> reason;
  std::optional<std::string> message;
  std::optional<std::string> event_type;
  std::string involved_object;
  std::optional<std::string> involved_kind;
  std::optional<std::string> namespace_name;
  std::optional<std::string> api_version;
  std::optional<std::string> first_timestamp;
  std::optional<std::string> last_timestamp;
  // count is a signed 32-bit value, whereas the counts in the config views are unsigned 64-bit.
  std::optional<std::int32_t> count;

  friend bool operator==(const K8sEventSummary&, const K8sEventSummary&) = default;
};

struct K8sEventBrowseItem {
  std::optional<std::string> reason;
  std::optional<std::string> message;
  std::optional<std::string> event_type;
  std::string involved_object;
  std::string involved_kind;
  std::string namespace_name;
  std::optional<std::string> first_timestamp;
  std::optional<std::string> last_timestamp;
  std::optional<std::int32_t> count;

  friend bool operator==(const K8sEventBrowseItem&, const K8sEventBrowseItem&) = default;
};

template <>
struct RecordDecl<K8sCluster> {
  static constexpr std::string_view name = "K8sCluster";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sCluster;
    return std::make_tuple(required("id", &T::id), required("name", &T::name),
                           required("clusterType", &T::cluster_type), required("status", &T::status),
                           required("context", &T::context));
  }
};

// Partial specialization over the row type: every K8sListResult<Item> reports the same name, so
// the schema name alone does not tell lists of different rows apart.
template <class Item>
struct RecordDecl<K8sListResult<Item>> {
  static constexpr std::string_view name = "K8sListResult";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sListResult<Item>;
    return std::make_tuple(required("items", &T::items), required("forbidden", &T::forbidden),
                           required("truncated", &T::truncated));
  }
};

template <>
struct RecordDecl<K8sEventSummary> {
  static constexpr std::string_view name = "K8sEventSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sEventSummary;
    return std::make_tuple(optional_null("reason", &T::reason), optional_null("message", &T::message),
                           optional_null("eventType", &T::event_type),
                           required("involvedObject", &T::involved_object),
                           optional_null("involvedKind", &T::involved_kind),
                           optional_null("namespace", &T::namespace_name),
                           optional_null("apiVersion", &T::api_version),
                           optional_null("firstTimestamp", &T::first_timestamp),
                           optional_null("lastTimestamp", &T::last_timestamp), optional_null("count", &T::count));
  }
};

template <>
struct RecordDecl<K8sEventBrowseItem> {
  static constexpr std::string_view name = "K8sEventBrowseItem";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sEventBrowseItem;
    // involvedKind and namespace are required here, so a browse row always holds strings for them,
    // whereas the summary can hold no value.
    return std::make_tuple(optional_null("reason", &T::reason), optional_null("message", &T::message),
                           optional_null("eventType", &T::event_type),
                           required("involvedObject", &T::involved_object),
                           required("involvedKind", &T::involved_kind), required("namespace", &T::namespace_name),
                           optional_null("firstTimestamp", &T::first_timestamp),
                           optional_null("lastTimestamp", &T::last_timestamp), optional_null("count", &T::count));
  }
};

}  // namespace kestrelyn::ipc
