#pragma once
// The shape and size of list answers: the list record and its cut to the response cap, the cap
// on single answers, the age text of summaries, and the list-view rules every list view shares.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/core_error.hpp"
#include "core/k8s/kube_error.hpp"
#include "core/k8s/object.hpp"
#include "ipc-types/codec/codec.hpp"
#include "ipc-types/k8s/cluster_views.hpp"

namespace kestrelyn::k8s {

inline constexpr std::uint64_t kResponseLimitBytes = 4'194'304;

error::CoreError list_too_large();

// Keeps every item when the whole record fits the cap; otherwise the longest leading run that
// fits with `truncated` true, always at least one item fewer than given.
template <class T>
std::expected<ipc::K8sListResult<T>, error::CoreError> bounded_list(std::vector<T> items) {
  // {"items":[],"forbidden":false,"truncated":true} is 47 bytes; "false" adds one.
  constexpr std::uint64_t kEmptyCut = 47;
  std::vector<std::uint64_t> sizes;
  sizes.reserve(items.size());
  std::uint64_t total = 0;
  for (const auto& item : items) {
    sizes.push_back(ipc::to_compact(item).size());
    total += sizes.back();
  }
  const auto measure = [&](std::size_t count, std::uint64_t sum, bool truncated) {
    return kEmptyCut + sum + (count > 0 ? count - 1 : 0) + (truncated ? 0 : 1);
  };
  if (measure(items.size(), total, false) <= kResponseLimitBytes) {
    return ipc::K8sListResult<T>{std::move(items), false, false};
  }
  if (items.empty() || kEmptyCut > kResponseLimitBytes) return std::unexpected(list_too_large());
  std::size_t keep = 0;
  std::uint64_t sum = 0;
  while (keep + 1 < items.size() && measure(keep + 1, sum + sizes[keep], true) <= kResponseLimitBytes) {
    sum += sizes[keep];
    ++keep;
  }
  items.resize(keep);
  return ipc::K8sListResult<T>{std::move(items), false, true};
}

// Fails when the compact JSON text of `value` is over the cap.
std::expected<void, error::CoreError> ensure_json_response_under_cap(const Json& value);

// "<1m", "5m", "3h", "12d" since the RFC 3339 `timestamp`; "Unknown" when it does not parse.
std::string format_age(std::string_view timestamp, std::chrono::system_clock::time_point now);
std::string format_age(std::string_view timestamp);
// The age of an object from its creation time; "Unknown" when it has none.
std::string object_age(const Json& object);

// The namespace of a list view: trimmed; absent, empty or "all" means every namespace (none).
std::optional<std::string> list_scope(const std::optional<std::string>& requested);

// The answer of a list view: 403 is the forbidden record, other failures the client's text,
// success every item converted in the API's order and cut to the cap.
template <class T, class Convert>
std::expected<ipc::K8sListResult<T>, error::CoreError> list_answer(const std::expected<Json, KubeError>& listed,
                                                                   Convert convert) {
  if (!listed) {
    if (listed.error().is_status(403)) return ipc::K8sListResult<T>{{}, true, false};
    return std::unexpected(kube_error(listed.error()));
  }
  std::vector<T> rows;
  for (const auto& item : array_at(&*listed, {"items"})) rows.push_back(convert(item));
  return bounded_list(std::move(rows));
}

}  // namespace kestrelyn::k8s
