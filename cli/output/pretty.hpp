#pragma once
// The readable rendering of an answer, chosen by its shape alone: the JSON type and the keys its
// objects carry. Unknown shapes print as indented JSON. Never fails.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/output/list_tables.hpp"

namespace kestrelyn::cli::output {

std::string render_pretty(const nlohmann::json& value);

// Two-space indented JSON, keys in byte order.
std::string pretty_json(const nlohmann::json& value);

// {"items": array, "forbidden": boolean} whose first item (when there is one) is an object
// holding every key.
bool has_list_item_keys(const nlohmann::json::object_t& object,
                        std::span<const std::string_view> keys);

bool is_ping_row_object(const nlohmann::json::object_t& object);
// The four lists of a disk-usage answer; a prune's answer, whose same four keys hold objects, is not.
bool is_system_df_object(const nlohmann::json::object_t& object);
bool is_system_info_object(const nlohmann::json::object_t& object);

// The Kubernetes list an object is, by the first key set its first item satisfies.
std::optional<K8sListKind> k8s_list_kind(const nlohmann::json::object_t& object);
// The list an array is, by the first key set every element satisfies.
std::optional<ArrayListKind> array_list_kind(const nlohmann::json& array);

// TYPE, COUNT and SIZE of images, containers, volumes and build cache. Images are sized by the
// engine's layer total ("layersSize") when the answer carries it, containers by their writable
// layers ("sizeRw"), so nothing shared is counted twice.
std::string render_system_df(const nlohmann::json::object_t& object);

}  // namespace kestrelyn::cli::output
