// The reports of `container backup-targets` and `container backup-preview`, recognised by the
// members their answers carry.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/output/fields.hpp"
#include "cli/output/layout.hpp"
#include "cli/output/list_tables.hpp"

namespace kestrelyn::cli::output {

namespace {

// True only when the key exists and holds an array; a null, object or scalar under the key does
// not count.
bool is_array_member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_array();
}

// Both answers carry a "bindMounts" array, so a targets answer is told apart from a preview by
// having no "manifest" member at all.
bool is_backup_targets_object(const nlohmann::json& object) {
  return is_array_member(object, "volumes") && is_array_member(object, "bindMounts") && !object.contains("manifest");
}

// A preview needs an object "manifest", a "bindMounts" array and a "suggestedName" of any type.
// render_backup_preview relies on the manifest check before it calls at("manifest").
bool is_backup_preview_object(const nlohmann::json& object) {
  auto manifest = object.find("manifest");
  return manifest != object.end() && manifest->is_object() && is_array_member(object, "bindMounts") &&
         object.contains("suggestedName");
}

// Gives null for a missing, non-array or empty member, so callers print "(empty)" instead of a
// table with only a header.
const nlohmann::json* non_empty_array(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_array() || found->empty()) return nullptr;
  return &*found;
}

// Shared by both reports. The targets report reads "volumes" from the answer itself, and the
// preview reads it from its manifest.
std::string volume_table(const nlohmann::json& object) {
  const auto* rows = non_empty_array(object, "volumes");
  if (rows == nullptr) return "(empty)";
  std::vector<Row> table;
  for (const auto& row : *rows) {
    table.push_back({text_cell(row, "name"), text_cell(row, "status"), size_cell(row, "sizeBytes")});
  }
  return render_table({"VOLUME", "STATUS", "SIZE"}, table);
}

std::string render_backup_targets(const nlohmann::json& object) {
  std::string binds = "(empty)";
  if (const auto* rows = non_empty_array(object, "bindMounts")) {
    std::vector<Row> table;
    for (const auto& row : *rows) {
      table.push_back({integer_cell(row, "index"), text_cell(row, "hostPath"), text_cell(row, "containerPath"),
                       text_cell(row, "kind"), bool_field(row, "included"), size_cell(row, "sizeBytes"),
                       text_cell(row, "status")});
    }
    binds = render_table({"INDEX", "HOST PATH", "CONTAINER PATH", "KIND", "INCLUDED", "SIZE", "STATUS"}, table);
  }
  // Each section is a title line followed by its table or "(empty)", with a blank line between
  // sections.
  return "Volumes\n" + volume_table(object) + "\n\nBind Mounts\n" + binds;
}

// Joins integer elements (numbers true) or string elements (numbers false) with commas and skips
// elements of the other kind. A missing member, a non-array or no kept element gives "-". Example:
// [80, "x", 443] with numbers true gives "80,443".
std::string joined(const nlohmann::json& object, const char* key, bool numbers) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return "-";
  std::string text;
  for (const auto& element : *found) {
    std::string item;
    if (numbers && element.is_number_integer()) {
      item = element.is_number_unsigned() ? std::to_string(element.get<std::uint64_t>())
                                          : std::to_string(element.get<std::int64_t>());
      // An unsigned value above the signed 64-bit maximum is dropped after its text is built, so
      // it never enters the list.
      if (element.is_number_unsigned() && element.get<std::uint64_t>() > 9223372036854775807ull) continue;
    } else if (!numbers && element.is_string()) {
      item = element.get<std::string>();
    } else {
      continue;
    }
    if (!text.empty()) text += ",";
    text += item;
  }
  return text.empty() ? "-" : text;
}

// The probed path carries its outcome one level down ({"path", "result": {"result", "reason"}});
// the cell reads that outcome, or it would show "-" for every real answer.
std::string probe_cell(const nlohmann::json& row) {
  if (!row.is_object()) return target_probe_field(row);
  auto probe = row.find("targetProbe");
  // A row without an object "targetProbe", or a probe without an object "result", falls back to
  // the one-level reading.
  if (probe == row.end() || !probe->is_object()) return target_probe_field(row);
  auto outcome = probe->find("result");
  if (outcome == probe->end() || !outcome->is_object()) return target_probe_field(row);
  // Rewraps the inner outcome as {"targetProbe": outcome}, so target_probe_field finds "result"
  // and "reason" at the level it reads. Example: an inner {"result":"unknown","reason":"denied"}
  // shows "unknown:denied".
  return target_probe_field(nlohmann::json{{"targetProbe", *outcome}});
}

std::string render_backup_preview(const nlohmann::json& object) {
  // This at() finds its member because render_backup_report only calls this function after
  // is_backup_preview_object has seen an object "manifest".
  const auto& manifest = object.at("manifest");
  std::string summary = render_key_values({
      {"Container", text_cell(manifest, "containerName")},
      {"Image", text_cell(manifest, "image")},
      {"Suggested Name", text_cell(object, "suggestedName")},
      {"Name Conflict", bool_field(object, "containerNameConflict")},
      {"Volume Conflicts", joined(object, "volumeConflicts", false)},
      {"Port Conflicts", joined(object, "portConflicts", true)},
  });
  std::string binds = "(empty)";
  if (const auto* rows = non_empty_array(object, "bindMounts")) {
    std::vector<Row> table;
    for (const auto& row : *rows) {
      table.push_back({integer_cell(row, "index"), text_cell(row, "originalHostPath"), text_cell(row, "containerPath"),
                       text_cell(row, "kind"), bool_field(row, "hasData"), size_cell(row, "sizeBytes"),
                       probe_cell(row)});
    }
    binds = render_table({"INDEX", "HOST PATH", "CONTAINER PATH", "KIND", "DATA", "SIZE", "TARGET PROBE"}, table);
  }
  return "Archive\n" + summary + "\n\nVolumes\n" + volume_table(manifest) + "\n\nBind Mounts\n" + binds;
}

}  // namespace

// The targets shape requires that "manifest" be absent, so no answer matches both shapes.
// Non-objects and other shapes give nothing, which leaves the value to other renderings.
std::optional<std::string> render_backup_report(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  if (is_backup_targets_object(object)) return render_backup_targets(object);
  if (is_backup_preview_object(object)) return render_backup_preview(object);
  return std::nullopt;
}

}  // namespace kestrelyn::cli::output
