/*
 * Reads a download's SHA-256 digest for one named asset out of free text. A line names the asset
 * when any of its words, split at Unicode white space and stripped of wrapping punctuation, equals
 * the asset name exactly. The checksum-list parser then takes only the line's first word as the
 * digest, while the release-notes scanner takes the first word anywhere on that line that
 * normalizes. Both stop at the first line that yields a digest, so earlier lines win.
 */
#include "core/managed_binary/checksum.hpp"

#include <vector>

#include "base/text/unicode_space.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::managed_binary::checksum {

namespace {

// Dropped before the length check, so "sha256:" followed by 64 digits passes as 71 characters of
// input.
constexpr std::string_view kPrefix = "sha256:";
// Characters that wrap an asset name in lists and tables: "(name)", "*name", "`name`", "| name |".
constexpr std::string_view kWrapping = "()*,:;`|";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Splits at '\n' and drops one '\r' only from lines that a '\n' ended. "a\n\nb" gives "a", "",
// "b"; a trailing newline adds no empty last line; empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Words split at runs of any Unicode white space.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t start = std::string_view::npos;
  while (at < line.size()) {
    // Bytes that are not valid UTF-8 count as part of a word, never as space.
    const auto unit = base::text::utf8_unit_at(line, at);
    const bool space = unit.valid && base::text::is_unicode_space(base::text::decode_utf8_at(line, at, unit.length));
    if (space) {
      if (start != std::string_view::npos) words.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
    // A zero-length unit still advances one byte, so malformed input cannot stall the loop.
    at += unit.length == 0 ? 1 : unit.length;
  }
  if (start != std::string_view::npos) words.push_back(line.substr(start));
  return words;
}

// Strips whole runs from both ends only, so "`tool.tar.gz`," becomes "tool.tar.gz" while interior
// characters stay. A word made only of wrapping characters becomes empty.
std::string_view unwrap(std::string_view word) {
  while (!word.empty() && kWrapping.find(word.front()) != std::string_view::npos) word.remove_prefix(1);
  while (!word.empty() && kWrapping.find(word.back()) != std::string_view::npos) word.remove_suffix(1);
  return word;
}

bool names_asset(const std::vector<std::string_view>& words, std::string_view asset) {
  for (auto word : words) {
    // Case-sensitive, exact comparison after unwrapping.
    if (unwrap(word) == asset) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> normalize_sha256(std::string_view text) {
  if (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
  // Shorter hexadecimal words are refused: they could never match a download's digest, and on a
  // line of release notes they would hide the real digest that follows them.
  if (text.size() != 64) return std::nullopt;
  std::string digest;
  digest.reserve(64);
  for (char c : text) {
    if (!is_hex(c)) return std::nullopt;
    // Upper-case digits are folded, so "AB…" and "ab…" give the same digest.
    digest += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return digest;
}

// With the prefix check in normalize_sha256, up to two "sha256:" prefixes are removed.
std::optional<std::string> digest_from_asset_field(std::string_view text) {
  if (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
  return normalize_sha256(text);
}

std::optional<std::string> parse_sha256_manifest(std::string_view text, std::string_view asset) {
  for (auto line : lines_of(text)) {
    auto words = words_of(line);
    if (words.empty() || !names_asset(words, asset)) continue;
    // The first word is not unwrapped. A line such as "<digest> *tool.tar.gz" matches because '*'
    // is stripped from the name, but a line whose first word is not a digest is skipped and the
    // search goes on.
    if (auto digest = normalize_sha256(words.front())) return digest;
  }
  return std::nullopt;
}

std::optional<std::string> scan_release_body_for_asset(std::string_view body, std::string_view asset) {
  for (auto line : lines_of(body)) {
    auto words = words_of(line);
    if (!names_asset(words, asset)) continue;
    for (auto word : words) {
      // Every word is tried in order, the asset's own word included. The first one that unwraps to
      // 64 hexadecimal digits wins.
      if (auto digest = normalize_sha256(unwrap(word))) return digest;
    }
  }
  return std::nullopt;
}

}  // namespace kestrelyn::managed_binary::checksum
