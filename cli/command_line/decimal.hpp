#pragma once
// Whole decimal numbers as the command line takes them: an optional "+" (or "-" for signed
// types), then digits only, within the type's range. No octal, hex, blanks or fractions.

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

namespace kestrelyn::cli::command_line {

template <std::integral T>
std::optional<T> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    if (negative && !std::is_signed_v<T>) return std::nullopt;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes the minus sign itself, so hand it back for signed types.
  std::string_view digits = text;
  std::string with_sign;
  if (negative) {
    with_sign = "-";
    with_sign += text;
    digits = with_sign;
  }
  T value{};
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace kestrelyn::cli::command_line
