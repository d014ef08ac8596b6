/*
 * Converts size text into bytes. The leading number is read, the remainder is trimmed and looked
 * up as a unit, and the product of the two is rounded and clamped to the signed 64-bit range.
 */
#include "core/system/size_text.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/text/unicode_space.hpp"

namespace kestrelyn::system {

namespace {

std::optional<double> unit_multiplier(std::string_view unit) {
  std::string lower(unit);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The lookup takes exact matches only, after lowering: "kB" becomes "kb" and matches, and "KiB"
  // becomes "kib". An empty unit means plain bytes.
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"", 1.0},         {"b", 1.0},     {"byte", 1.0},          {"bytes", 1.0},
      {"k", 1e3},        {"kb", 1e3},    {"m", 1e6},             {"mb", 1e6},
      {"g", 1e9},        {"gb", 1e9},    {"t", 1e12},            {"tb", 1e12},
      {"kib", 1024.0},   {"mib", 1048576.0}, {"gib", 1073741824.0}, {"tib", 1099511627776.0},
  };
  for (const auto& [name, multiplier] : kUnits) {
    if (lower == name) return multiplier;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parse_docker_size_bytes(std::string_view text) {
  text = base::text::trim_unicode_space(text);
  if (text.empty()) return std::nullopt;
  std::size_t end = 0;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
  if (end == 0) return std::nullopt;
  auto number_text = text.substr(0, end);
  double number = 0;
  auto [stop, failure] = std::from_chars(number_text.data(), number_text.data() + number_text.size(), number);
  if (failure != std::errc{} || stop != number_text.data() + number_text.size()) return std::nullopt;
  auto multiplier = unit_multiplier(base::text::trim_unicode_space(text.substr(end)));
  if (!multiplier) return std::nullopt;
  const double bytes = std::round(number * *multiplier);
  // Written as a negated comparison so that an infinite product also saturates.
  // 9223372036854775808.0 is 2^63, the first value past the int64 range.
  if (!(bytes < 9223372036854775808.0)) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(bytes);
}

}  // namespace kestrelyn::system
