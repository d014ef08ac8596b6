/*
 * Builds secret records that carry key names but no values, and a copy of raw secret JSON with its
 * values replaced. secret_key_names merges the keys of data and stringData, sorted and without
 * duplicates, and both record builders take key_names and key_count from it.
 */
#include "core/k8s/sensitive.hpp"

#include <algorithm>

#include "core/k8s/response.hpp"

namespace kestrelyn::k8s::sensitive {

std::vector<std::string> secret_key_names(const Json& secret) {
  auto names = keys_at(&secret, {"data"});
  auto more = keys_at(&secret, {"stringData"});
  names.insert(names.end(), more.begin(), more.end());
  // unique only removes adjacent repeats, so the sort must come first. Example: data {a, b} and
  // stringData {b} give [a, b] with a count of 2.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

ipc::SecretSummary secret_to_summary(const Json& secret) {
  auto names = secret_key_names(secret);
  // The count is taken before names is moved into the record, because a moved-from vector cannot
  // be relied on for its size.
  const auto count = names.size();
  return {.name = text_or(&secret, {"metadata", "name"}, ""),
          .namespace_name = text_or(&secret, {"metadata", "namespace"}, ""),
          .type = text_or(&secret, {"type"}, "Opaque"),
          .key_count = count,
          .key_names = std::move(names),
          .label_keys = keys_at(&secret, {"metadata", "labels"}),
          .annotation_keys = keys_at(&secret, {"metadata", "annotations"}),
          .age = object_age(secret)};
}

ipc::SecretSafeDetail secret_to_safe_detail(const Json& secret) {
  auto names = secret_key_names(secret);
  const auto count = names.size();
  return {.name = text_or(&secret, {"metadata", "name"}, ""),
          .namespace_name = text_or(&secret, {"metadata", "namespace"}, ""),
          .type = text_or(&secret, {"type"}, "Opaque"),
          .label_keys = keys_at(&secret, {"metadata", "labels"}),
          .annotation_keys = keys_at(&secret, {"metadata", "annotations"}),
          .key_names = std::move(names),
          .key_count = count,
          .created_at = time_at(&secret, {"metadata", "creationTimestamp"})};
}

void redact_map_values(Json& value) {
  if (!value.is_object()) return;
  // Every value is replaced, including numbers, nested objects and null, while the keys stay so
  // the shape stays readable.
  for (auto& [key, item] : value.items()) item = kRedacted;
}

Json redact_secret_json(Json value) {
  // A value that is not an object comes back unchanged.
  if (!value.is_object()) return value;
  if (auto metadata = value.find("metadata"); metadata != value.end() && metadata->is_object()) {
    if (auto annotations = metadata->find("annotations"); annotations != metadata->end()) {
      redact_map_values(*annotations);
    }
  }
  // Labels are left as they are; only annotation values and these three maps are replaced, and any
  // of them that is missing or not an object is skipped.
  for (const char* key : {"data", "stringData", "binaryData"}) {
    if (auto found = value.find(key); found != value.end()) redact_map_values(*found);
  }
  return value;
}

}  // namespace kestrelyn::k8s::sensitive
