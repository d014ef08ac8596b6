#pragma once
// One-shot pod log fetch: its request and its answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct K8sFetchPodLogsParams {
  std::string cluster_id;
  std::string namespace_name;
  std::string pod_name;
  std::optional<std::string> container;
  std::optional<bool> previous;
  std::optional<std::uint32_t> tail_lines;  // the pod-log view applies its default and bounds
  std::optional<std::string> since_time;    // RFC 3339, checked by the pod-log view
  std::optional<bool> timestamps;

  friend bool operator==(const K8sFetchPodLogsParams&, const K8sFetchPodLogsParams&) = default;
};

struct K8sFetchedLogLine {
  // Split off the front of the line when it had one; written as null when it had none.
  std::optional<std::string> timestamp;
  std::string message;

  friend bool operator==(const K8sFetchedLogLine&, const K8sFetchedLogLine&) = default;
};

struct K8sFetchedPodLogs {
  std::vector<K8sFetchedLogLine> lines;
  bool truncated{};  // the log text was cut to the view's byte cap

  friend bool operator==(const K8sFetchedPodLogs&, const K8sFetchedPodLogs&) = default;
};

template <>
struct RecordDecl<K8sFetchPodLogsParams> {
  static constexpr std::string_view name = "K8sFetchPodLogsParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sFetchPodLogsParams;
    return std::make_tuple(required("clusterId", &T::cluster_id),
                           required("namespace", &T::namespace_name),
                           required("podName", &T::pod_name),
                           optional_defaulted_omitted("container", &T::container),
                           optional_defaulted_omitted("previous", &T::previous),
                           optional_defaulted_omitted("tailLines", &T::tail_lines),
                           optional_defaulted_omitted("sinceTime", &T::since_time),
                           optional_defaulted_omitted("timestamps", &T::timestamps));
  }
};

template <>
struct RecordDecl<K8sFetchedLogLine> {
  static constexpr std::string_view name = "K8sFetchedLogLine";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sFetchedLogLine;
    return std::make_tuple(optional_null("timestamp", &T::timestamp),
                           required("message", &T::message));
  }
};

template <>
struct RecordDecl<K8sFetchedPodLogs> {
  static constexpr std::string_view name = "K8sFetchedPodLogs";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sFetchedPodLogs;
    return std::make_tuple(required("lines", &T::lines), required("truncated", &T::truncated));
  }
};

}  // namespace kestrelyn::ipc
