/*
 * Encodes bytes as standard padded base64 and decodes it back strictly. Both directions share one
 * 64-symbol alphabet, and a reverse table is built from it at compile time. Decoding rejects a
 * length that is not a multiple of four, any byte outside the alphabet, and padding whose dropped
 * bits are not zero.
 */
#include "cli/stream/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace kestrelyn::cli::stream {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every entry starts at -1, so any byte outside the alphabet, '=' included, reads as invalid; each
// symbol then maps to its index.
constexpr std::array<int, 256> decode_table = [] {
  std::array<int, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return table;
}();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four symbols per started group of three bytes: 5 bytes reserve (7 / 3) * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(alphabet[n >> 18 & 63]);
    out.push_back(alphabet[n >> 12 & 63]);
    out.push_back(alphabet[n >> 6 & 63]);
    out.push_back(alphabet[n & 63]);
  }
  // rest is 0, 1 or 2: one leftover byte gives two symbols and "==", two give three symbols and
  // "=".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(alphabet[n >> 18 & 63]);
    out.push_back(alphabet[n >> 12 & 63]);
    out.push_back(rest == 2 ? alphabet[n >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(fmt::format("invalid length {}", text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t padding = 0;
    // Padding is looked for only in the last group; an '=' anywhere else fails the table lookup
    // below.
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t at = i + k;
      if (k >= 4 - padding) {
        n <<= 6;
        continue;
      }
      const int value = decode_table[static_cast<unsigned char>(text[at])];
      if (value < 0) return std::unexpected(fmt::format("invalid byte {}, offset {}", static_cast<int>(static_cast<unsigned char>(text[at])), at));
      n = n << 6 | static_cast<std::uint32_t>(value);
    }
    // With one '=' the low byte, and with two the low 16 bits, must be zero, so each short group
    // has exactly one accepted encoding.
    if ((padding == 1 && (n & 0xFF) != 0) || (padding == 2 && (n & 0xFFFF) != 0)) {
      return std::unexpected(fmt::format("invalid last symbol {}, offset {}", static_cast<int>(static_cast<unsigned char>(text[i + 3 - padding])), i + 3 - padding));
    }
    out.push_back(static_cast<char>(n >> 16 & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>(n >> 8 & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

}  // namespace kestrelyn::cli::stream
