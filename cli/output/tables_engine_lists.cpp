/*
 * Builds the tables for the engine lists from arrays whose elements may use either our lower-case
 * keys or the engine's capitalised ones. Each row builder reads its members through key_of, which
 * picks the spelling the row carries. table applies one builder to every element, then
 * render_table lays out the columns. render_engine_list maps a list kind to its headers and
 * builder; kinds outside the five give nothing, so the caller can try elsewhere.
 */
#include "cli/output/tables_engine_lists.hpp"

#include <string_view>

#include "cli/output/fields.hpp"
#include "cli/output/format.hpp"
#include "cli/output/layout.hpp"

namespace kestrelyn::cli::output {

namespace {

// The key a row carries a member under: ours when present, else the engine's spelling. A row
// with neither reads as missing under our spelling, so the cell rules give their fallback.
std::string_view key_of(const nlohmann::json& row, std::string_view ours, std::string_view engine) {
  // Decided per row, not per list, so a list mixing both spellings still fills each row from its
  // own keys. When a row has both spellings, ours wins.
  if (!row.is_object()) return ours;
  if (row.contains(ours)) return ours;
  if (row.contains(engine)) return engine;
  return ours;
}

std::string text(const nlohmann::json& row, std::string_view ours, std::string_view engine) {
  return text_cell(row, key_of(row, ours, engine));
}

std::string container_name(const nlohmann::json& row) {
  if (row.is_object() && !row.contains("names") && row.contains("Names")) {
    // Rewraps the engine's "Names" under our key so first_name reads both spellings the same way.
    return first_name(nlohmann::json{{"names", row.at("Names")}});
  }
  return first_name(row);
}

Row container_row(const nlohmann::json& row) {
  return {short_id(text(row, "id", "Id")), container_name(row), text(row, "image", "Image"),
          text(row, "state", "State"), text(row, "status", "Status")};
}

Row image_row(const nlohmann::json& row) {
  auto [repository, tag] = split_repo_tag(image_reference(row));
  return {short_id(text(row, "id", "Id")), std::move(repository), std::move(tag),
          size_cell(row, key_of(row, "size", "Size"))};
}

Row compose_row(const nlohmann::json& row) {
  return {text_cell(row, "name"), text_cell(row, "status"), integer_cell(row, "runningCount"),
          integer_cell(row, "containerCount"), text_cell(row, "workingDir")};
}

Row volume_row(const nlohmann::json& row) {
  return {text(row, "name", "Name"), text(row, "driver", "Driver"),
          text(row, "mountpoint", "Mountpoint"), text(row, "scope", "Scope")};
}

Row network_row(const nlohmann::json& row) {
  return {short_id(text(row, "id", "Id")), text(row, "name", "Name"), text(row, "driver", "Driver"),
          text(row, "scope", "Scope")};
}

template <class MakeRow>
std::string table(std::vector<std::string> headers, const nlohmann::json& array, MakeRow make) {
  std::vector<Row> rows;
  rows.reserve(array.size());
  // Rows come out in the array's order, and make sees each element as it is, object or not.
  for (const auto& element : array) rows.push_back(make(element));
  return render_table(headers, rows);
}

}  // namespace

const nlohmann::json* engine_volume_list(const nlohmann::json& value) {
  if (!value.is_object()) return nullptr;
  auto volumes = value.find("Volumes");
  if (volumes == value.end() || !volumes->is_array()) return nullptr;
  for (const auto& [key, member] : value.items()) {
    // Any key other than "Volumes" and "Warnings" means some other answer; "Warnings" itself may
    // be absent. The returned pointer aims into value and is good only while value lives.
    if (key != "Volumes" && key != "Warnings") return nullptr;
  }
  return &*volumes;
}

std::string image_reference(const nlohmann::json& row) {
  auto key = key_of(row, "repoTags", "RepoTags");
  if (row.is_object()) {
    auto tags = row.find(key);
    // An absent, empty or non-array tag list, or a first tag that is not a string, gives the
    // placeholder.
    if (tags != row.end() && tags->is_array() && !tags->empty() && tags->front().is_string()) {
      return tags->front().get<std::string>();
    }
  }
  return "<none>:<none>";
}

std::optional<std::string> render_engine_list(ArrayListKind kind, const nlohmann::json& array) {
  switch (kind) {
    case ArrayListKind::Containers:
      return table({"CONTAINER ID", "NAME", "IMAGE", "STATE", "STATUS"}, array, container_row);
    case ArrayListKind::Images:
      return table({"IMAGE ID", "REPOSITORY", "TAG", "SIZE"}, array, image_row);
    case ArrayListKind::ComposeProjects:
      return table({"PROJECT", "STATUS", "RUNNING", "TOTAL", "WORKDIR"}, array, compose_row);
    case ArrayListKind::Volumes:
      return table({"VOLUME", "DRIVER", "MOUNTPOINT", "SCOPE"}, array, volume_row);
    case ArrayListKind::Networks:
      return table({"NETWORK ID", "NAME", "DRIVER", "SCOPE"}, array, network_row);
    default: return std::nullopt;
  }
}

}  // namespace kestrelyn::cli::output
