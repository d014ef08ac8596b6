/*
 * Pairs each request struct with a RecordDecl specialization that the codec in declare.hpp reads:
 * a wire name, an empty doc string, and a fields() tuple that maps each camelCase key to a member
 * pointer. The order of that tuple is the field order, so it sets each value's position in the
 * array form as well as its key in the object form. clusterId is required in every shape except
 * the empty one, and namespace and name are required where a shape has them as plain strings.
 * Every optional member is declared with optional_defaulted_omitted.
 */
#pragma once
// Request bodies of the Kubernetes browsing procedures. No field is trimmed or checked here: what
// the values mean is the views' business. Optional fields may be left off the end of the array
// form, and the client leaves them out when they hold nothing.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// Has no members, so its declaration returns an empty tuple and its defaulted equality holds
// between any two values.
struct ListK8sClustersParams {
  friend bool operator==(const ListK8sClustersParams&, const ListK8sClustersParams&) = default;
};

// Same member and key as K8sClusterOnlyParams; the two stay separate types so each carries its own
// RecordDecl name.
struct ListK8sNamespacesParams {
  std::string cluster_id;

  friend bool operator==(const ListK8sNamespacesParams&, const ListK8sNamespacesParams&) = default;
};

struct K8sClusterOnlyParams {
  std::string cluster_id;

  friend bool operator==(const K8sClusterOnlyParams&, const K8sClusterOnlyParams&) = default;
};

// Unlike K8sNamespaceOnlyParams, the namespace may be absent here, and it is declared as an
// optional field.
struct K8sOverviewParams {
  std::string cluster_id;
  std::optional<std::string> namespace_name;  // the overview uses "default" when none is given

  friend bool operator==(const K8sOverviewParams&, const K8sOverviewParams&) = default;
};

// Both values are required, so a body without a namespace fails to decode instead of falling back
// to a default.
struct K8sNamespaceOnlyParams {
  std::string cluster_id;
  std::string namespace_name;

  friend bool operator==(const K8sNamespaceOnlyParams&, const K8sNamespaceOnlyParams&) = default;
};

struct K8sNameParams {
  std::string cluster_id;
  std::string namespace_name;
  std::string name;

  friend bool operator==(const K8sNameParams&, const K8sNameParams&) = default;
};

// Names an object by cluster and name alone, with no namespace member.
struct K8sClusterNameParams {
  std::string cluster_id;
  std::string name;

  friend bool operator==(const K8sClusterNameParams&, const K8sClusterNameParams&) = default;
};

// Only cluster_id is required. The three filters are independent optionals, and any combination of
// them may be absent.
struct K8sEventsParams {
  std::string cluster_id;
  std::optional<std::string> namespace_name;
  std::optional<std::string> event_type;
  std::optional<std::string> involved_kind;

  friend bool operator==(const K8sEventsParams&, const K8sEventsParams&) = default;
};

template <>
struct RecordDecl<ListK8sClustersParams> {
  static constexpr std::string_view name = "ListK8sClustersParams";
  static constexpr std::string_view doc = "";
  // An empty tuple declares no keys, so encoding has nothing to write for this type.
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<ListK8sNamespacesParams> {
  static constexpr std::string_view name = "ListK8sNamespacesParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("clusterId", &ListK8sNamespacesParams::cluster_id));
  }
};

template <>
struct RecordDecl<K8sClusterOnlyParams> {
  static constexpr std::string_view name = "K8sClusterOnlyParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("clusterId", &K8sClusterOnlyParams::cluster_id));
  }
};

template <>
struct RecordDecl<K8sOverviewParams> {
  static constexpr std::string_view name = "K8sOverviewParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sOverviewParams;
    // clusterId comes first and namespace second, so in the array form the optional namespace is
    // the trailing element that may be dropped.
    return std::make_tuple(required("clusterId", &T::cluster_id),
                           optional_defaulted_omitted("namespace", &T::namespace_name));
  }
};

template <>
struct RecordDecl<K8sNamespaceOnlyParams> {
  static constexpr std::string_view name = "K8sNamespaceOnlyParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sNamespaceOnlyParams;
    return std::make_tuple(required("clusterId", &T::cluster_id),
                           required("namespace", &T::namespace_name));
  }
};

template <>
struct RecordDecl<K8sNameParams> {
  static constexpr std::string_view name = "K8sNameParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sNameParams;
    return std::make_tuple(required("clusterId", &T::cluster_id),
                           required("namespace", &T::namespace_name),
                           required("name", &T::name));
  }
};

template <>
struct RecordDecl<K8sClusterNameParams> {
  static constexpr std::string_view name = "K8sClusterNameParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sClusterNameParams;
    return std::make_tuple(required("clusterId", &T::cluster_id), required("name", &T::name));
  }
};

template <>
struct RecordDecl<K8sEventsParams> {
  static constexpr std::string_view name = "K8sEventsParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sEventsParams;
    // Filter order here is namespace, eventType, involvedKind. Reordering the tuple changes which
    // array positions they occupy and which trailing ones can be left off.
    return std::make_tuple(required("clusterId", &T::cluster_id),
                           optional_defaulted_omitted("namespace", &T::namespace_name),
                           optional_defaulted_omitted("eventType", &T::event_type),
                           optional_defaulted_omitted("involvedKind", &T::involved_kind));
  }
};

}  // namespace kestrelyn::ipc
