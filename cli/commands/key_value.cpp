/*
 * Turns repeated KEY=VALUE arguments into maps. split_entry cuts one entry at its first "=", and
 * both parsers apply it in command-line order, stopping at the first malformed entry and returning
 * that entry's error without building a partial map.
 */
#include "cli/commands/key_value.hpp"

#include <fmt/format.h>

namespace kestrelyn::cli::commands {

namespace {

struct Entry {
  std::string key;
  std::string value;
};

std::expected<Entry, error::CliError> split_entry(const std::string& entry) {
  auto equals = entry.find('=');
  if (equals == std::string::npos) {
    return std::unexpected(
        error::CliError::other(fmt::format("expected KEY=VALUE, got `{}`", entry)));
  }
  // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c", and "=x" gives an empty
  // key with value "x".
  return Entry{entry.substr(0, equals), entry.substr(equals + 1)};
}

}  // namespace

std::expected<std::optional<StringMap>, error::CliError> parse_string_map(
    const std::vector<std::string>& entries) {
  // An empty list yields success holding an empty optional, not an empty map.
  if (entries.empty()) return std::optional<StringMap>{};
  StringMap map;
  for (const auto& text : entries) {
    auto entry = split_entry(text);
    if (!entry) return std::unexpected(entry.error());
    map.insert_or_assign(std::move(entry->key), std::move(entry->value));
  }
  return map;
}

std::expected<std::optional<FilterMap>, error::CliError> parse_filter_map(
    const std::vector<std::string>& entries) {
  if (entries.empty()) return std::optional<FilterMap>{};
  FilterMap map;
  for (const auto& text : entries) {
    auto entry = split_entry(text);
    if (!entry) return std::unexpected(entry.error());
    // operator[] creates an empty vector the first time a key appears, so "a=1 a=2" gives {"a":
    // ["1", "2"]}.
    map[std::move(entry->key)].push_back(std::move(entry->value));
  }
  return map;
}

}  // namespace kestrelyn::cli::commands
