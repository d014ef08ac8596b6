#pragma once
// The tables of the engine lists: containers, images, compose projects, volumes and networks.
// An element may carry the lower-case keys of our own records or the engine's own capitalised
// keys ("Id", "Names", "RepoTags", ...), which is what the daemon passes on for most lists.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/output/list_tables.hpp"

namespace kestrelyn::cli::output {

// The table of one of the five engine lists, or nothing for any other kind.
std::optional<std::string> render_engine_list(ArrayListKind kind, const nlohmann::json& array);

// The engine answers a volume list as {"Volumes": [...], "Warnings": ...}; its array when the
// object is exactly that, so the list is drawn like any other volume list.
const nlohmann::json* engine_volume_list(const nlohmann::json& value);

// The reference an image row is shown by: its first tag, or "<none>:<none>".
std::string image_reference(const nlohmann::json& row);

}  // namespace kestrelyn::cli::output
