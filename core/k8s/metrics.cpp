/*
 * Turns Kubernetes resource quantities into plain integers: memory into bytes from an integer with
 * an optional binary (Ki to Ei) or decimal (k to E) suffix, and CPU into millicores from an m, u
 * or n suffix or a plain decimal count of cores. Both trim Unicode white space first and return
 * nothing for text they cannot read. Fractional CPU results pass through a clamp to the int64
 * range.
 */
#include "core/k8s/metrics.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/text/unicode_space.hpp"

namespace kestrelyn::k8s::metrics {

namespace {

// Accepts one optional leading '+', which std::from_chars would refuse, but rejects "+-5". The
// whole remaining text must be consumed, so "12x" and "" give nothing.
std::optional<std::int64_t> read_integer(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || at != end) return std::nullopt;
  return value;
}

// NaN becomes 0, and anything at or beyond the int64 limits is pinned to them, so the cast never
// sees an out-of-range double.
std::int64_t saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::optional<std::int64_t> parse_memory_to_bytes(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::int64_t>, 6> kBinary{{
      {"Ei", std::int64_t{1} << 60}, {"Pi", std::int64_t{1} << 50}, {"Ti", std::int64_t{1} << 40},
      {"Gi", std::int64_t{1} << 30}, {"Mi", std::int64_t{1} << 20}, {"Ki", std::int64_t{1} << 10}}};
  static constexpr std::array<std::pair<char, std::int64_t>, 6> kDecimal{{{'E', 1'000'000'000'000'000'000},
                                                                          {'P', 1'000'000'000'000'000},
                                                                          {'T', 1'000'000'000'000},
                                                                          {'G', 1'000'000'000},
                                                                          {'M', 1'000'000},
                                                                          {'k', 1'000}}};
  text = base::text::trim_unicode_space(text);
  if (text.empty()) return std::nullopt;
  std::int64_t multiplier = 1;
  bool matched = false;
  // Binary suffixes are tried first and only when there are two characters to match. A lone "Ki"
  // or "k" strips down to empty text, which read_integer then rejects.
  if (text.size() >= 2) {
    for (const auto& [suffix, factor] : kBinary) {
      if (text.ends_with(suffix)) {
        text.remove_suffix(2);
        multiplier = factor;
        matched = true;
        break;
      }
    }
  }
  if (!matched) {
    for (const auto& [suffix, factor] : kDecimal) {
      if (text.back() == suffix) {
        text.remove_suffix(1);
        multiplier = factor;
        break;
      }
    }
  }
  auto number = read_integer(text);
  if (!number) return std::nullopt;
  // For example, "16318204Ki" gives 16318204 × 1024 = 16709840896 bytes.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(*number) * static_cast<std::uint64_t>(multiplier));
}

std::optional<std::int64_t> parse_cpu_to_millicores(std::string_view text) {
  text = base::text::trim_unicode_space(text);
  if (text.empty()) return std::nullopt;
  const char last = text.back();
  if (last == 'm') return read_integer(text.substr(0, text.size() - 1));
  // Micro and nano cores are rounded to whole millicores: "2500u" is 2500 / 1000 = 2.5, rounded to
  // 3, and "1500000n" is 1500000 / 1000000 = 1.5, rounded to 2.
  if (last == 'u' || last == 'n') {
    auto number = read_integer(text.substr(0, text.size() - 1));
    if (!number) return std::nullopt;
    const double divisor = last == 'u' ? 1'000.0 : 1'000'000.0;
    return saturate(std::round(static_cast<double>(*number) / divisor));
  }
  // Decimal notation only: no hexadecimal, infinity or NaN spellings.
  for (char c : text) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) {
      return std::nullopt;
    }
  }
  std::string_view digits = text;
  // std::from_chars does not accept a leading '+', so it is dropped here.
  if (digits.front() == '+') digits.remove_prefix(1);
  double cores = 0;
  const char* end = digits.data() + digits.size();
  auto [at, ec] = std::from_chars(digits.data(), end, cores);
  if (ec != std::errc() || at != end) return std::nullopt;
  // Cores are truncated, not rounded: "0.5" gives 500 and "1.9999" gives 1999.
  return saturate(std::trunc(cores * 1000.0));
}

}  // namespace kestrelyn::k8s::metrics
