/*
 * Carries out the hub search, image and tags commands. run picks the action from the command's
 * variant, builds its JSON parameters and posts them to a fixed daemon route through
 * post_and_print. The answer is printed as JSON, or through one of the render functions when
 * pretty output is asked for without --json. The renderers read the answer defensively: absent or
 * wrongly typed members become empty text, zero or an omitted line, so an unexpected answer still
 * renders.
 */
#include "cli/commands/hub.hpp"

#include <fmt/format.h>

#include "cli/client/call_client.hpp"
#include "cli/commands/call.hpp"
#include "cli/output/layout.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::cli::commands::hub {

using error::CliError;
using nlohmann::json;

namespace {

// Pads by UTF-8 character count rather than bytes, so multi-byte names stay aligned. Text at or
// over the width is returned unpadded. Example: "12" in width 8 gets six leading spaces.
std::string right(const std::string& text, std::size_t width) {
  auto count = base::text::char_count(text);
  return count >= width ? text : std::string(width - count, ' ') + text;
}

// A member of the named type, or nothing: a member of another type counts as missing.
const json* member(const json& object, const char* key) {
  // A non-object answer or list item yields nothing, just as a missing key does.
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string text_or_empty(const json& object, const char* key) {
  const auto* value = member(object, key);
  // A member that is missing or not a string renders as empty text.
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string{};
}

std::optional<std::uint64_t> unsigned_member(const json& object, const char* key) {
  const auto* value = member(object, key);
  // Only values held as unsigned integers count; negative, floating or string values give nothing,
  // which the table renderers show as 0 and render_image leaves out.
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

const json& results(const json& answer) {
  // The static empty array lets results hand back a reference even when the answer has no usable
  // list, so the render loops simply run zero times.
  static const json none = json::array();
  const auto* list = member(answer, "results");
  return list != nullptr && list->is_array() ? *list : none;
}

json page_value(const std::optional<std::uint32_t>& value) {
  // An absent page or page size is sent as JSON null rather than left out.
  return value ? json(*value) : json(nullptr);
}

Result post_and_print(output::Output& out, const char* route, json params, bool json_flag,
                      bool pretty, std::string (*render)(const json&)) {
  auto body = call::build_call_body(std::move(params), false);
  // Registry search is not tied to an engine host: no host header, whatever --host says.
  auto answer = client::post_json(route, body, std::nullopt);
  if (!answer) return std::unexpected(answer.error());
  // --json takes precedence over pretty, and without pretty the raw answer is printed as JSON as
  // well.
  if (json_flag || !pretty) {
    out.print_json(*answer);
  } else {
    out.out() << render(*answer);
  }
  return {};
}

}  // namespace

std::expected<Target, CliError> split_target(const std::string& target) {
  auto slash = target.find('/');
  // Rejects a target with no "/", with a leading "/" or with a trailing "/", so both parts are
  // non-empty. Example: "library/ubuntu" gives namespace "library" and name "ubuntu".
  if (slash == std::string::npos || slash == 0 || slash + 1 == target.size()) {
    return std::unexpected(
        CliError::other(fmt::format("expected <namespace>/<name>, got {}", target)));
  }
  return Target{target.substr(0, slash), target.substr(slash + 1)};
}

std::string render_search(const json& answer) {
  // The name column is padded to 40, stars and pulls are right-aligned in 8 and 14, and single
  // spaces separate the columns.
  std::string text = output::pad_cell("NAME", 40) + " " + right("STARS", 8) + " " +
                     right("PULLS", 14) + "\n";
  for (const auto& item : results(answer)) {
    text += output::pad_cell(text_or_empty(item, "repoName"), 40) + " " +
            right(std::to_string(unsigned_member(item, "starCount").value_or(0)), 8) + " " +
            right(std::to_string(unsigned_member(item, "pullCount").value_or(0)), 14) + "\n";
  }
  return text;
}

std::string render_tags(const json& answer) {
  std::string text = output::pad_cell("TAG", 24) + " " + right("SIZE", 14) + " UPDATED\n";
  for (const auto& item : results(answer)) {
    text += output::pad_cell(text_or_empty(item, "name"), 24) + " " +
            right(std::to_string(unsigned_member(item, "fullSize").value_or(0)), 14) + " " +
            text_or_empty(item, "lastUpdated") + "\n";
  }
  return text;
}

std::string render_image(const json& answer) {
  // Each line is emitted only when its member is present with the right type, in this fixed order;
  // an answer with none of them renders as empty text.
  std::string text;
  auto text_line = [&](const char* label, const char* key) {
    const auto* value = member(answer, key);
    if (value != nullptr && value->is_string()) {
      text += fmt::format("{}{}\n", label, value->get<std::string>());
    }
  };
  auto number_line = [&](const char* label, const char* key) {
    if (auto value = unsigned_member(answer, key)) text += fmt::format("{}{}\n", label, *value);
  };
  text_line("Name:        ", "name");
  text_line("Namespace:   ", "namespace");
  number_line("Stars:       ", "starCount");
  number_line("Pulls:       ", "pullCount");
  text_line("Updated:     ", "lastUpdated");
  text_line("Description: ", "description");
  return text;
}

Result run(output::Output& out, HubCommand command) {
  if (auto* search = std::get_if<HubSearch>(&command.action)) {
    json params = json::object();
    params["page"] = page_value(search->page);
    params["pageSize"] = page_value(search->page_size);
    params["query"] = search->query;
    return post_and_print(out, "/v1/call/hub_search", std::move(params), search->json,
                          search->pretty, render_search);
  }
  if (auto* image = std::get_if<HubImage>(&command.action)) {
    auto target = split_target(image->target);
    if (!target) return std::unexpected(target.error());
    json params = json::object();
    params["name"] = target->name;
    params["namespace"] = target->namespace_;
    return post_and_print(out, "/v1/call/hub_image_detail", std::move(params), image->json,
                          image->pretty, render_image);
  }
  // Search and image are tested first; anything else is taken as tags, and std::get throws if the
  // variant holds some other alternative.
  auto& tags = std::get<HubTags>(command.action);
  auto target = split_target(tags.target);
  if (!target) return std::unexpected(target.error());
  json params = json::object();
  params["name"] = target->name;
  params["namespace"] = target->namespace_;
  params["page"] = page_value(tags.page);
  params["pageSize"] = page_value(tags.page_size);
  return post_and_print(out, "/v1/call/hub_image_tags", std::move(params), tags.json, tags.pretty,
                        render_tags);
}

}  // namespace kestrelyn::cli::commands::hub
