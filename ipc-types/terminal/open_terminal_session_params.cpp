/*
 * Parses the terminal route's query string into OpenTerminalSessionParams by hand. The query is
 * split on '&' and '=', keys and values are form-decoded, keys are matched against a fixed table,
 * and cols and rows are read as 16-bit numbers. A seen array records which keys arrived. It gives
 * duplicate detection inside the loop and missing-field checks after it, with errors built by the
 * codec's message helpers.
 */
#include "ipc-types/terminal/open_terminal_session_params.hpp"

#include <array>
#include <limits>

#include "ipc-types/codec/errors.hpp"

namespace kestrelyn::ipc {

namespace {

// Returns 0 to 15 for a hex digit and -1 otherwise; form_decode uses the -1 as its test.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded: "+" is a space, "%XX" a byte; a "%" not followed by two
// hex digits stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::expected<std::uint16_t, std::string> parse_u16(std::string_view text) {
  using codec::NumberTextError;
  if (text.empty()) return std::unexpected(codec::number_text_error(NumberTextError::Empty));
  // One leading '+' is allowed. "+" alone then fails as InvalidDigit, and so does any '-'.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected(codec::number_text_error(NumberTextError::InvalidDigit));
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(codec::number_text_error(NumberTextError::InvalidDigit));
    // The 32-bit value is checked after every digit, so it never goes past 655359 before the check
    // fires. "65536" fails as TooLarge on its fifth digit, and "00080" gives 80.
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > std::numeric_limits<std::uint16_t>::max()) {
      return std::unexpected(codec::number_text_error(NumberTextError::TooLarge));
    }
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::expected<OpenTerminalSessionParams, std::string> open_terminal_session_params_from_query(std::string_view query) {
  OpenTerminalSessionParams params;
  enum Field { ContainerId, Shell, User, Cols, Rows, Count };
  static constexpr std::array<std::string_view, Count> keys = {"containerId", "shell", "user", "cols", "rows"};
  std::array<bool, Count> seen{};

  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // Empty pieces, from "&&" or a trailing '&', are skipped.
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string key = form_decode(pair.substr(0, eq));
    // A key with no '=' gets an empty value. The string fields keep it, while cols and rows then
    // fail as Empty.
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));

    // Keys are compared after decoding, so an encoded key still matches. Unknown keys are skipped
    // before the seen check, so they may repeat freely.
    std::size_t field = 0;
    while (field < Count && keys[field] != key) ++field;
    if (field == Count) continue;
    if (seen[field]) return std::unexpected(codec::duplicate_field(keys[field]));
    seen[field] = true;
    switch (field) {
      case ContainerId: params.container_id = std::move(value); break;
      case Shell: params.shell = std::move(value); break;
      case User: params.user = std::move(value); break;
      case Cols:
      case Rows: {
        auto number = parse_u16(value);
        if (!number) return std::unexpected(std::move(number).error());
        (field == Cols ? params.cols : params.rows) = *number;
        break;
      }
      default: break;
    }
  }
  // user is left out because it is optional. When several keys are missing, the first in the order
  // containerId, shell, cols, rows is the one reported.
  for (std::size_t field : {ContainerId, Shell, Cols, Rows}) {
    if (!seen[field]) return std::unexpected(codec::missing_field(keys[field]));
  }
  return params;
}

}  // namespace kestrelyn::ipc
