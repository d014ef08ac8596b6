/*
 * Encodes bytes three at a time into four characters from the 64-symbol alphabet, padding the last
 * group with "=", and decodes strictly through a 256-entry reverse table.
 */
#include "base/text/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace kestrelyn::base::text {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet, "=" among them, maps to -1, so the decoder rejects it.
constexpr std::array<std::int8_t, 256> decode_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr auto kDecode = decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four characters per started group of three: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, read out as four 6-bit indices, highest first.
    std::uint32_t group = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(group >> shift) & 0x3F];
  }
  std::size_t rest = bytes.size() - i;
  // One byte left gives two characters and "==": 0xFF gives indices 63 and 48, that is "/w==".
  if (rest == 1) {
    std::uint32_t group = at(i) << 16;
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t group = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += kAlphabet[(group >> 6) & 0x3F];
    out += '=';
  }
  return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  // An empty text passes and decodes to an empty string.
  if (text.size() % 4 != 0) return std::unexpected("invalid length " + std::to_string(text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::size_t padding = 0;
    // Padding is looked for only in the last group; an "=" anywhere else hits a -1 table entry and
    // fails.
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padded positions shift in zero bits, so the data stays in the top of the 24-bit group.
      if (k >= 4 - padding) {
        group <<= 6;
        continue;
      }
      auto value = kDecode[static_cast<unsigned char>(c)];
      if (value < 0) return std::unexpected(fmt::format("invalid byte {} at offset {}", static_cast<unsigned>(static_cast<unsigned char>(c)), i + k));
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    // The bits that padding drops must be zero, or two texts would decode alike.
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
      // The offset points at the last data character: padding 1 in the group at 0 reports offset
      // 2.
      return std::unexpected(fmt::format("invalid last symbol at offset {}", i + 3 - padding));
    }
    // Padding 2 yields one byte, padding 1 two, and no padding three.
    out += static_cast<char>((group >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

}  // namespace kestrelyn::base::text
