/*
 * Declares the response records for services, ingresses, endpoints, endpoint slices and network
 * policies, each paired with a RecordDecl that lists its camelCase keys in encoding order.
 * Optional members are declared with optional_null and all the others with required. ServiceDetail
 * embeds a ServiceSummary through flatten rather than under its own key, while IngressDetail
 * restates its fields and does not reuse IngressSummary. Small records for ports, addresses,
 * ingress rules, TLS entries and policy rules are declared once and nested by value, and
 * K8sEventSummary comes from cluster_views.hpp.
 */
#pragma once
// Rows and details of services, ingresses, endpoints, endpoint slices and network policies.
// Every field is always written; an absent optional value is null.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/k8s/cluster_views.hpp"

namespace kestrelyn::ipc {

// One port entry of a service. Kubernetes allows targetPort to be a number or a port name, so
// target_port holds it as text, and node_port is null for ports that have none.
struct ServicePortInfo {
  std::optional<std::string> name;
  std::string protocol;
  std::int32_t port{};
  std::string target_port;
  std::optional<std::int32_t> node_port;
  friend bool operator==(const ServicePortInfo&, const ServicePortInfo&) = default;
};

// One list row per service. Every member is required, so empty strings and empty containers are
// written as they are.
struct ServiceSummary {
  std::string name;
  std::string namespace_name;
  std::string service_type;
  std::string cluster_ip;
  std::vector<std::string> external_addresses;
  std::vector<ServicePortInfo> ports;
  // std::map keeps selector keys unique and ordered; a duplicate key set twice keeps only the last
  // value assigned.
  std::map<std::string, std::string> selector;
  std::string age;
  // Stored apart from selector and not derived from it, so whoever fills the struct sets both.
  bool has_selector{};
  friend bool operator==(const ServiceSummary&, const ServiceSummary&) = default;
};

// Adds the related events to the full summary, and the record declaration flattens the summary
// into the same level.
struct ServiceDetail {
  ServiceSummary summary;
  std::vector<K8sEventSummary> events;
  friend bool operator==(const ServiceDetail&, const ServiceDetail&) = default;
};

// One list row per ingress. hosts, backend_targets, paths and route_urls are lists, but address
// and ports are each a single string.
struct IngressSummary {
  std::string name;
  std::string namespace_name;
  std::optional<std::string> ingress_class;
  std::vector<std::string> hosts;
  std::vector<std::string> backend_targets;
  std::string address;
  std::vector<std::string> paths;
  std::string ports;
  std::vector<std::string> route_urls;
  std::string age;
  friend bool operator==(const IngressSummary&, const IngressSummary&) = default;
};

// One backend path of an ingress rule. service_port is a string, so it can carry a numbered or a
// named port in the same field.
struct IngressPathInfo {
  std::string path;
  std::string path_type;
  std::string service_name;
  std::string service_port;
  friend bool operator==(const IngressPathInfo&, const IngressPathInfo&) = default;
};

// A null host marks a rule that is not bound to one host name; its paths are still listed.
struct IngressRuleInfo {
  std::optional<std::string> host;
  std::vector<IngressPathInfo> paths;
  friend bool operator==(const IngressRuleInfo&, const IngressRuleInfo&) = default;
};

// secret_name may be null, while hosts is always written, even when it is empty.
struct IngressTlsInfo {
  std::vector<std::string> hosts;
  std::optional<std::string> secret_name;
  friend bool operator==(const IngressTlsInfo&, const IngressTlsInfo&) = default;
};

// Holds the full ingress. It carries created_at, which may be null, next to the required age
// string, and it keeps labels and annotations as ordered maps.
struct IngressDetail {
  std::string name;
  std::string namespace_name;
  std::optional<std::string> ingress_class;
  std::vector<IngressRuleInfo> rules;
  std::vector<IngressTlsInfo> tls;
  std::optional<std::string> default_backend;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> annotations;
  std::vector<K8sEventSummary> events;
  std::optional<std::string> created_at;
  std::string age;
  friend bool operator==(const IngressDetail&, const IngressDetail&) = default;
};

// Shared by EndpointAddressInfo and EndpointSliceSummary, so a change to it alters the encoding of
// both.
struct EndpointPortInfo {
  std::optional<std::string> name;
  std::int32_t port{};
  std::string protocol;
  friend bool operator==(const EndpointPortInfo&, const EndpointPortInfo&) = default;
};

// One address with its own port list. ready is stored per address, so one endpoint may mix ready
// and not-ready entries.
struct EndpointAddressInfo {
  std::string ip;
  std::vector<EndpointPortInfo> ports;
  // target_ref and target_ref_kind are separate optionals and each may be null independently of
  // the other.
  std::optional<std::string> target_ref;
  std::optional<std::string> target_ref_kind;
  bool ready{};
  friend bool operator==(const EndpointAddressInfo&, const EndpointAddressInfo&) = default;
};

// service_name is optional because an endpoints object is not always tied to a service.
struct EndpointSummary {
  std::string name;
  std::string namespace_name;
  std::optional<std::string> service_name;
  std::vector<EndpointAddressInfo> addresses;
  std::string age;
  friend bool operator==(const EndpointSummary&, const EndpointSummary&) = default;
};

// endpoints, ready and not_ready are three stored counts, and none of them is computed from the
// others here.
struct EndpointSliceSummary {
  std::string name;
  std::string namespace_name;
  std::optional<std::string> service_name;
  std::string address_type;
  std::uint64_t endpoints{};
  std::uint64_t ready{};
  std::uint64_t not_ready{};
  std::vector<EndpointPortInfo> ports;
  std::string age;
  friend bool operator==(const EndpointSliceSummary&, const EndpointSliceSummary&) = default;
};

// count is a field of its own, so names may hold fewer entries than count. truncated is the flag
// for that case, for example count 12 with 5 names listed.
struct NetworkPolicySelectedPodsSummary {
  std::vector<std::string> names;
  std::uint64_t count{};
  bool truncated{};
  friend bool operator==(const NetworkPolicySelectedPodsSummary&, const NetworkPolicySelectedPodsSummary&) = default;
};

// Peers and ports are kept as preformatted strings, one per entry, not as structured records.
struct NetworkPolicyRuleSummary {
  std::vector<std::string> peers;
  std::vector<std::string> ports;
  friend bool operator==(const NetworkPolicyRuleSummary&, const NetworkPolicyRuleSummary&) = default;
};

// The pod selector is rendered as one string. selected_pods is optional as a whole, so the record
// can omit the pod lookup entirely and encode null.
struct NetworkPolicySummary {
  std::string name;
  std::string namespace_name;
  std::string pod_selector;
  std::optional<NetworkPolicySelectedPodsSummary> selected_pods;
  std::vector<std::string> policy_types;
  std::string age;
  // Ingress and egress rules use the same rule type and each is encoded as its own list.
  std::vector<NetworkPolicyRuleSummary> ingress_rules;
  std::vector<NetworkPolicyRuleSummary> egress_rules;
  friend bool operator==(const NetworkPolicySummary&, const NetworkPolicySummary&) = default;
};

template <>
struct RecordDecl<ServicePortInfo> {
  static constexpr std::string_view name = "ServicePortInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = ServicePortInfo;
    // Key order follows member order. name and nodePort are written as null when empty, while
    // protocol, port and targetPort are always written.
    return std::make_tuple(optional_null("name", &T::name), required("protocol", &T::protocol),
                           required("port", &T::port), required("targetPort", &T::target_port),
                           optional_null("nodePort", &T::node_port));
  }
};

template <>
struct RecordDecl<ServiceSummary> {
  static constexpr std::string_view name = "ServiceSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = ServiceSummary;
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           required("serviceType", &T::service_type), required("clusterIp", &T::cluster_ip),
                           required("externalAddresses", &T::external_addresses), required("ports", &T::ports),
                           required("selector", &T::selector), required("age", &T::age),
                           required("hasSelector", &T::has_selector));
  }
};

template <>
struct RecordDecl<ServiceDetail> {
  static constexpr std::string_view name = "ServiceDetail";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = ServiceDetail;
    // flatten brings the summary's keys into this record before events, with no nested summary
    // object.
    return std::make_tuple(flatten(&T::summary), required("events", &T::events));
  }
};

template <>
struct RecordDecl<IngressSummary> {
  static constexpr std::string_view name = "IngressSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = IngressSummary;
    // The wire key is class while the member is ingress_class, because class is a reserved word in
    // C++.
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           optional_null("class", &T::ingress_class), required("hosts", &T::hosts),
                           required("backendTargets", &T::backend_targets), required("address", &T::address),
                           required("paths", &T::paths), required("ports", &T::ports),
                           required("routeUrls", &T::route_urls), required("age", &T::age));
  }
};

template <>
struct RecordDecl<IngressPathInfo> {
  static constexpr std::string_view name = "IngressPathInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = IngressPathInfo;
    return std::make_tuple(required("path", &T::path), required("pathType", &T::path_type),
                           required("serviceName", &T::service_name), required("servicePort", &T::service_port));
  }
};

template <>
struct RecordDecl<IngressRuleInfo> {
  static constexpr std::string_view name = "IngressRuleInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = IngressRuleInfo;
    // host is written as null for a hostless rule, and paths is always written, even when it is
    // empty.
    return std::make_tuple(optional_null("host", &T::host), required("paths", &T::paths));
  }
};

template <>
struct RecordDecl<IngressTlsInfo> {
  static constexpr std::string_view name = "IngressTlsInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = IngressTlsInfo;
    return std::make_tuple(required("hosts", &T::hosts), optional_null("secretName", &T::secret_name));
  }
};

template <>
struct RecordDecl<IngressDetail> {
  static constexpr std::string_view name = "IngressDetail";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = IngressDetail;
    // Eleven keys in member order. class, defaultBackend and createdAt are the only ones that may
    // be null.
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           optional_null("class", &T::ingress_class), required("rules", &T::rules),
                           required("tls", &T::tls), optional_null("defaultBackend", &T::default_backend),
                           required("labels", &T::labels), required("annotations", &T::annotations),
                           required("events", &T::events), optional_null("createdAt", &T::created_at),
                           required("age", &T::age));
  }
};

template <>
struct RecordDecl<EndpointPortInfo> {
  static constexpr std::string_view name = "EndpointPortInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = EndpointPortInfo;
    return std::make_tuple(optional_null("name", &T::name), required("port", &T::port),
                           required("protocol", &T::protocol));
  }
};

template <>
struct RecordDecl<EndpointAddressInfo> {
  static constexpr std::string_view name = "EndpointAddressInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = EndpointAddressInfo;
    // The nested ports list uses EndpointPortInfo's own declaration for every element.
    return std::make_tuple(required("ip", &T::ip), required("ports", &T::ports),
                           optional_null("targetRef", &T::target_ref),
                           optional_null("targetRefKind", &T::target_ref_kind), required("ready", &T::ready));
  }
};

template <>
struct RecordDecl<EndpointSummary> {
  static constexpr std::string_view name = "EndpointSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = EndpointSummary;
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           optional_null("serviceName", &T::service_name), required("addresses", &T::addresses),
                           required("age", &T::age));
  }
};

template <>
struct RecordDecl<EndpointSliceSummary> {
  static constexpr std::string_view name = "EndpointSliceSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = EndpointSliceSummary;
    // The three count keys are written in the order endpoints, ready, notReady, after addressType
    // and before ports.
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           optional_null("serviceName", &T::service_name),
                           required("addressType", &T::address_type), required("endpoints", &T::endpoints),
                           required("ready", &T::ready), required("notReady", &T::not_ready),
                           required("ports", &T::ports), required("age", &T::age));
  }
};

template <>
struct RecordDecl<NetworkPolicySelectedPodsSummary> {
  static constexpr std::string_view name = "NetworkPolicySelectedPodsSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = NetworkPolicySelectedPodsSummary;
    return std::make_tuple(required("names", &T::names), required("count", &T::count),
                           required("truncated", &T::truncated));
  }
};

template <>
struct RecordDecl<NetworkPolicyRuleSummary> {
  static constexpr std::string_view name = "NetworkPolicyRuleSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = NetworkPolicyRuleSummary;
    return std::make_tuple(required("peers", &T::peers), required("ports", &T::ports));
  }
};

template <>
struct RecordDecl<NetworkPolicySummary> {
  static constexpr std::string_view name = "NetworkPolicySummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = NetworkPolicySummary;
    // selectedPods is written as null when the optional is empty; otherwise it is written as the
    // nested NetworkPolicySelectedPodsSummary record.
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           required("podSelector", &T::pod_selector),
                           optional_null("selectedPods", &T::selected_pods),
                           required("policyTypes", &T::policy_types), required("age", &T::age),
                           required("ingressRules", &T::ingress_rules), required("egressRules", &T::egress_rules));
  }
};

}  // namespace kestrelyn::ipc
