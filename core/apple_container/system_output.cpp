/*
 * Reads the tool's disk-use JSON and picks a version string for the system information record.
 * clean_version splits the text on Unicode white space and returns the first word that looks like
 * a version.
 */
#include "core/apple_container/system_output.hpp"

#include "base/text/unicode_space.hpp"
#include "base/text/utf8.hpp"
#include "core/apple_container/tool_json.hpp"

namespace kestrelyn::apple_container::system {

using ipc::Json;

std::expected<AcDiskUsage, error::AppleContainerError> read_disk_usage(std::string_view output) {
  return read_tool_json<AcDiskUsage>(output);
}

std::string clean_version(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Words are the runs between Unicode white space.
    const auto unit = base::text::utf8_unit_at(text, at);
    // Invalid UTF-8 units are never treated as space, so they stay inside the word.
    const bool space = unit.valid && base::text::is_unicode_space(base::text::decode_utf8_at(text, at, unit.length));
    if (space) {
      at += unit.length;
      continue;
    }
    std::size_t end = at;
    while (end < text.size()) {
      const auto next = base::text::utf8_unit_at(text, end);
      if (next.valid && base::text::is_unicode_space(base::text::decode_utf8_at(text, end, next.length))) break;
      end += next.length;
    }
    auto word = text.substr(at, end - at);
    at = end;
    while (word.starts_with('v')) word.remove_prefix(1);
    // A word needs a dot and a leading digit: "tool version 1.2.3" gives "1.2.3", while "v1" is
    // skipped.
    if (word.empty() || word.find('.') == std::string_view::npos) continue;
    if (word.front() < '0' || word.front() > '9') continue;
    return std::string(word);
  }
  // With no qualifying word, the whole text is returned trimmed of Unicode space, so "dev" stays
  // "dev".
  return std::string(base::text::trim_unicode_space(text));
}

Json info_record(const std::optional<std::string>& version_output) {
  Json record = Json::object();
  // Name, OperatingSystem, OSType and Architecture are fixed here; none of them is read from the
  // tool.
  record["Name"] = "apple-container";
  record["OperatingSystem"] = "macOS";
  record["OSType"] = "linux";
  record["Architecture"] = "arm64";
  if (version_output) record["ServerVersion"] = clean_version(*version_output);
  return record;
}

}  // namespace kestrelyn::apple_container::system
