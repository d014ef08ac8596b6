#pragma once
// Generic resource browsing through the read-only allow-list: the kinds on offer, a list of one
// kind, and one object as YAML. `apiResource` is the canonical identifier: plural name, a dot,
// API group ("core" for the core group), a slash and the version, as in "deployments.apps/v1".

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct K8sApiResourceListParams {
  std::string cluster_id;

  friend bool operator==(const K8sApiResourceListParams&, const K8sApiResourceListParams&) = default;
};

struct K8sApiResourceInfo {
  std::string resource;
  std::string kind;
  std::string api_version;  // the version alone for the core group, else group/version
  bool namespaced{};
  std::string group;

  friend bool operator==(const K8sApiResourceInfo&, const K8sApiResourceInfo&) = default;
};

struct K8sResourceListParams {
  std::string cluster_id;
  std::string api_resource;
  std::optional<std::string> namespace_name;

  friend bool operator==(const K8sResourceListParams&, const K8sResourceListParams&) = default;
};

struct K8sResourceListResponse {
  std::vector<Json> items;
  bool forbidden{};  // the cluster refused the list; `items` is then empty
  bool truncated{};  // the list was cut to the response cap

  friend bool operator==(const K8sResourceListResponse&, const K8sResourceListResponse&) = default;
};

struct K8sResourceYamlParams {
  std::string cluster_id;
  std::string api_resource;
  std::optional<std::string> namespace_name;
  std::string name;

  friend bool operator==(const K8sResourceYamlParams&, const K8sResourceYamlParams&) = default;
};

// `forbidden` and `truncated` mirror the list answer; the YAML view fails the call instead of
// setting either.
struct K8sResourceYamlResponse {
  std::string yaml;
  bool forbidden{};
  bool truncated{};

  friend bool operator==(const K8sResourceYamlResponse&, const K8sResourceYamlResponse&) = default;
};

template <>
struct RecordDecl<K8sApiResourceListParams> {
  static constexpr std::string_view name = "K8sApiResourceListParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("clusterId", &K8sApiResourceListParams::cluster_id));
  }
};

template <>
struct RecordDecl<K8sApiResourceInfo> {
  static constexpr std::string_view name = "K8sApiResourceInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sApiResourceInfo;
    return std::make_tuple(required("resource", &T::resource),
                           required("kind", &T::kind),
                           required("apiVersion", &T::api_version),
                           required("namespaced", &T::namespaced),
                           required("group", &T::group));
  }
};

template <>
struct RecordDecl<K8sResourceListParams> {
  static constexpr std::string_view name = "K8sResourceListParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sResourceListParams;
    return std::make_tuple(required("clusterId", &T::cluster_id),
                           required("apiResource", &T::api_resource),
                           optional_defaulted_omitted("namespace", &T::namespace_name));
  }
};

template <>
struct RecordDecl<K8sResourceListResponse> {
  static constexpr std::string_view name = "K8sResourceListResponse";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sResourceListResponse;
    return std::make_tuple(required("items", &T::items),
                           required("forbidden", &T::forbidden),
                           required("truncated", &T::truncated));
  }
};

template <>
struct RecordDecl<K8sResourceYamlParams> {
  static constexpr std::string_view name = "K8sResourceYamlParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sResourceYamlParams;
    return std::make_tuple(required("clusterId", &T::cluster_id),
                           required("apiResource", &T::api_resource),
                           optional_defaulted_omitted("namespace", &T::namespace_name),
                           required("name", &T::name));
  }
};

template <>
struct RecordDecl<K8sResourceYamlResponse> {
  static constexpr std::string_view name = "K8sResourceYamlResponse";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sResourceYamlResponse;
    return std::make_tuple(required("yaml", &T::yaml),
                           required("forbidden", &T::forbidden),
                           required("truncated", &T::truncated));
  }
};

}  // namespace kestrelyn::ipc
