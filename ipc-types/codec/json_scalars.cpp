/*
 * Writes the JSON text for doubles and strings into a caller's buffer. append_double asks
 * std::to_chars for the shortest scientific form, splits it into a digit string and an exponent,
 * and then lays those out again as plain decimal or exponent notation. append_string walks its
 * input once and copies runs of ordinary bytes in bulk. It writes an escape or U+FFFD only where
 * escape_table or the UTF-8 check calls for one.
 */
#include "ipc-types/codec/json_scalars.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "base/text/utf8.hpp"

namespace kestrelyn::ipc::codec {

void append_double(std::string& out, double value) {
  // to_chars gives the shortest round-trip digits; the layout around them is ours: plain decimal
  // for magnitudes from 1e-5 up to 1e16, scientific beyond, with no "+" in the exponent.
  char raw[40];
  // The scientific form of a finite value contains an 'e', which the exponent parse below relies
  // on.
  auto result = std::to_chars(raw, raw + sizeof raw, value, std::chars_format::scientific);
  std::string_view text(raw, static_cast<std::size_t>(result.ptr - raw));
  if (!text.empty() && text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const auto e_at = text.find('e');
  std::string_view mantissa = text.substr(0, e_at);
  int exponent = 0;
  // from_chars for int does not take a leading '+', so the sign after 'e' is skipped when it is
  // '+'.
  std::from_chars(text.data() + e_at + 1 + (text[e_at + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  char digits[24];
  int length = 0;
  for (char c : mantissa) {
    if (c != '.') digits[length++] = c;
  }
  // Worked example: 1234.5 comes back as "1.2345e+03". That gives digits "12345", length 5 and
  // exponent 3, so k = -1 and kk = 4, and the second branch writes "1234.5".
  const int k = exponent - (length - 1);  // value = digits * 10^k
  const int kk = length + k;              // 10^(kk-1) <= value < 10^kk
  // Integer-valued: 12 comes back as "1.2e+01". That gives digits "12", k = 0 and kk = 2, so the
  // output is "12.0".
  if (k >= 0 && kk <= 16) {
    out.append(digits, static_cast<std::size_t>(length));
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits + kk, static_cast<std::size_t>(length - kk));
  } else if (kk > -5 && kk <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, static_cast<std::size_t>(length));
  } else {
    // 1e20 has kk = 21 and gives "1e20". 1.5e-7 has digits "15" and kk = -6, and gives "1.5e-7".
    // The printed exponent kk-1 is the exponent of the leading digit.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(length - 1));
    }
    out.push_back('e');
    char exp_text[8];
    auto exp_end = std::to_chars(exp_text, exp_text + sizeof exp_text, kk - 1).ptr;
    out.append(exp_text, exp_end);
  }
}

namespace {

// 0: copy as is; 'u': \u00XX; other: the character after the backslash; 1: start of a
// multi-byte sequence, checked before it is copied.
constexpr std::array<char, 256> escape_table = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  // The marker 1 cannot clash with an escape letter. '/' and 0x7F stay 0, so they are copied
  // unescaped.
  for (int c = 0x80; c < 0x100; ++c) table[c] = 1;
  return table;
}();

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  // copied is the start of the run not yet written. Runs are flushed only before an escape or a
  // replacement, and once at the end.
  std::size_t copied = 0;
  std::size_t i = 0;
  const std::size_t size = text.size();
  while (i < size) {
    const char action = escape_table[static_cast<unsigned char>(text[i])];
    if (action == 0) {
      ++i;
      continue;
    }
    if (action == 1) {
      // A valid multi-byte sequence stays in the pending run and is copied later with its
      // neighbours.
      const auto unit = base::text::utf8_unit_at(text, i);
      if (unit.valid) {
        i += unit.length;
        continue;
      }
      out.append(text.data() + copied, i - copied);
      // The bytes counted by unit.length are replaced by a single U+FFFD, written in its UTF-8
      // form.
      out.append("\xEF\xBF\xBD");
      i += unit.length;
      copied = i;
      continue;
    }
    out.append(text.data() + copied, i - copied);
    if (action == 'u') {
      static constexpr char hex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(text[i]);
      const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.append(escaped, sizeof escaped);
    } else {
      const char escaped[] = {'\\', action};
      out.append(escaped, sizeof escaped);
    }
    // The escaped byte is consumed, and the next pending run starts after it.
    copied = ++i;
  }
  out.append(text.data() + copied, size - copied);
  out.push_back('"');
}

}  // namespace kestrelyn::ipc::codec
