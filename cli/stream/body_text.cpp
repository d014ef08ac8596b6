/*
 * Turns an HTTP reply body into UTF-8 text. charset_of checks that the Content-Type is printable,
 * parses it as a media type for its charset parameter, and resolves that label through a fixed
 * table. decode_body_text then lets a leading byte-order mark override that choice. It hands the
 * bytes to base::text::utf8_lossy, to one of the built-in UTF-16 or single-byte decoders, or to
 * iconv for every other table name. Any step that cannot decide falls back to UTF-8, and malformed
 * input becomes replacement bytes rather than an error.
 */
#include "cli/stream/body_text.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/text/utf8.hpp"

namespace kestrelyn::cli::stream::client {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Lower-cases ASCII only, so the result never depends on the C locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The characters a token may hold; any other character ends a type, subtype, parameter name or
// unquoted value.
bool is_token_char(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Each label and the encoding it means. The names on the right are the decoders below: three of
// our own, the rest handed to iconv.
constexpr std::array<std::pair<std::string_view, std::string_view>, 84> labels = {{
    {"unicode-1-1-utf-8", "utf-8"}, {"unicode11utf8", "utf-8"}, {"unicode20utf8", "utf-8"},
    {"utf-8", "utf-8"}, {"utf8", "utf-8"}, {"x-unicode20utf8", "utf-8"},
    {"csunicode", "utf-16le"}, {"iso-10646-ucs-2", "utf-16le"}, {"ucs-2", "utf-16le"},
    {"unicode", "utf-16le"}, {"unicodefeff", "utf-16le"}, {"utf-16", "utf-16le"}, {"utf-16le", "utf-16le"},
    {"unicodefffe", "utf-16be"}, {"utf-16be", "utf-16be"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"iso-8859-2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"}, {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"}, {"iso-8859-5", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"}, {"arabic", "ISO-8859-6"}, {"iso-8859-7", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"iso-8859-8", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-10", "ISO-8859-10"}, {"iso-8859-13", "ISO-8859-13"}, {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"}, {"latin9", "ISO-8859-15"}, {"iso-8859-16", "ISO-8859-16"},
    {"koi8-r", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-u", "KOI8-U"}, {"macintosh", "MACINTOSH"},
    {"mac", "MACINTOSH"}, {"ibm866", "IBM866"}, {"866", "IBM866"}, {"cp866", "IBM866"},
    {"windows-874", "CP874"}, {"windows-1250", "CP1250"}, {"cp1250", "CP1250"},
    {"windows-1251", "CP1251"}, {"cp1251", "CP1251"}, {"windows-1253", "CP1253"},
    {"windows-1254", "CP1254"}, {"latin5", "CP1254"}, {"iso-8859-9", "CP1254"},
    {"windows-1255", "CP1255"}, {"windows-1256", "CP1256"}, {"windows-1257", "CP1257"},
    {"windows-1258", "CP1258"}, {"gbk", "GBK"}, {"gb2312", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "GB18030"}, {"big5", "BIG5-HKSCS"}, {"big5-hkscs", "BIG5-HKSCS"},
    {"euc-jp", "EUC-JP"}, {"iso-2022-jp", "ISO-2022-JP"}, {"shift_jis", "SHIFT_JIS"},
    {"sjis", "SHIFT_JIS"}, {"windows-31j", "SHIFT_JIS"}, {"euc-kr", "EUC-KR"},
}};

// Trims surrounding whitespace, lower-cases in ASCII, then takes the first exact match by linear
// search, so " UTF8 " resolves to "utf-8" and an unknown label to nothing.
std::optional<std::string_view> resolve_label(std::string_view label) {
  while (!label.empty() && std::string_view(" \t\n\f\r").find(label.front()) != std::string_view::npos) {
    label.remove_prefix(1);
  }
  while (!label.empty() && std::string_view(" \t\n\f\r").find(label.back()) != std::string_view::npos) {
    label.remove_suffix(1);
  }
  std::string lowered;
  for (char c : label) lowered.push_back(lower(c));
  for (const auto& [name, encoding] : labels) {
    if (name == lowered) return encoding;
  }
  return std::nullopt;
}

// The "charset" parameter of a media type, or nothing when the text is not one.
std::optional<std::string> charset_parameter(std::string_view text) {
  std::size_t i = 0;
  auto token = [&] {
    const std::size_t start = i;
    while (i < text.size() && is_token_char(text[i])) ++i;
    return text.substr(start, i - start);
  };
  auto skip_space = [&] {
    while (i < text.size() && is_space(text[i])) ++i;
  };
  skip_space();
  // Type, "/" and subtype must touch, so "text /plain" or a missing subtype yields nothing and the
  // caller falls back to UTF-8.
  if (token().empty() || i >= text.size() || text[i] != '/') return std::nullopt;
  ++i;
  if (token().empty()) return std::nullopt;
  std::optional<std::string> charset;
  while (true) {
    skip_space();
    if (i >= text.size()) break;
    // Anything after the subtype other than whitespace and ';' makes the whole header unusable,
    // not just one parameter.
    if (text[i] != ';') return std::nullopt;
    ++i;
    skip_space();
    const std::string_view name = token();
    if (name.empty() || i >= text.size() || text[i] != '=') return std::nullopt;
    ++i;
    std::string value;
    // A quoted value drops its quotes and takes the character after a backslash literally; an
    // unterminated quote rejects the header.
    if (i < text.size() && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char c = text[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < text.size()) c = text[i++];
        value.push_back(c);
      }
      if (!closed) return std::nullopt;
    } else {
      value = std::string(token());
      if (value.empty()) return std::nullopt;
    }
    std::string lowered;
    for (char c : name) lowered.push_back(lower(c));
    // Names compare case-insensitively and only the first charset counts, but later parameters are
    // still parsed: "text/html; charset=latin1; charset=utf-8" gives latin1, while a malformed
    // later parameter voids the result.
    if (lowered == "charset" && !charset) charset = std::move(value);
  }
  return charset;
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  // Reads one two-byte unit in the chosen order: bytes 0x41 0x00 give 0x0041 little-endian.
  auto unit = [&](std::size_t at) {
    const auto a = static_cast<unsigned char>(bytes[at]);
    const auto b = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<std::uint32_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
  };
  // Writes a code point as one to four UTF-8 bytes; for 0xE9: 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80
  // | 0x29 = 0xA9.
  auto append = [&](std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  };
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    const std::uint32_t first = unit(i);
    i += 2;
    // A high surrogate followed by a low one joins into one code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (first >= 0xD800 && first <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        const std::uint32_t second = unit(i);
        if (second >= 0xDC00 && second <= 0xDFFF) {
          i += 2;
          append(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
          continue;
        }
      }
      // A high surrogate with no low one after it becomes one replacement, and the unit that
      // followed is read again on its own, not swallowed.
      out += replacement;
    } else if (first >= 0xDC00 && first <= 0xDFFF) {
      out += replacement;
    } else {
      append(first);
    }
  }
  // An odd trailing byte is half a unit and becomes one replacement.
  if (i < bytes.size()) out += replacement;
  return out;
}

// Each byte is one code point, below 0x10000, so at most three output bytes per input byte and
// never the four-byte form.
std::string decode_windows_1252(std::string_view bytes) {
  // 0x80-0x9F differ from Latin-1; the five unassigned ones map to the C1 controls.
  static constexpr std::array<std::uint16_t, 32> high = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    std::uint32_t cp = c;
    if (c >= 0x80 && c <= 0x9F) cp = high[c - 0x80];
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// iconv stops at a malformed sequence; each one becomes U+FFFD and decoding goes on one byte later.
std::string decode_with_iconv(std::string_view encoding, std::string_view bytes) {
  iconv_t converter = ::iconv_open("UTF-8", std::string(encoding).c_str());
  // An encoding iconv cannot open falls back to lossy UTF-8 rather than failing.
  if (converter == reinterpret_cast<iconv_t>(-1)) return base::text::utf8_lossy(bytes);
  std::string out;
  // iconv advances a non-const input pointer, so the bytes are copied into a mutable string.
  std::string input(bytes);
  char* in = input.data();
  std::size_t in_left = input.size();
  std::array<char, 4096> buffer{};
  while (true) {
    char* out_ptr = buffer.data();
    std::size_t out_left = buffer.size();
    // Converts as much as fits in the buffer; once no input is left, the call passes null input to
    // write out any final shift state, and the loop then ends.
    const std::size_t done = ::iconv(converter, in_left ? &in : nullptr, &in_left, &out_ptr, &out_left);
    // Whatever was converted is kept even when the call failed, before the failure is looked at.
    out.append(buffer.data(), buffer.size() - out_left);
    if (done != static_cast<std::size_t>(-1)) {
      if (in_left == 0) break;
      continue;
    }
    // A full buffer has already been appended, so the loop simply resumes where iconv stopped.
    if (errno == E2BIG) continue;
    // EILSEQ, or EINVAL for a sequence cut short by the end of the body.
    out += replacement;
    // Skipping one byte resynchronises, so one broken multi-byte sequence may yield several
    // replacements.
    ++in;
    --in_left;
  }
  ::iconv_close(converter);
  return out;
}

}  // namespace

std::string charset_of(std::optional<std::string_view> content_type) {
  // No header, or any control character other than tab or any non-ASCII byte in it, means UTF-8.
  if (!content_type) return "utf-8";
  for (unsigned char c : *content_type) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return "utf-8";
  }
  const auto charset = charset_parameter(*content_type);
  if (!charset) return "utf-8";
  const auto encoding = resolve_label(*charset);
  return encoding ? std::string(*encoding) : "utf-8";
}

std::string decode_body_text(std::optional<std::string_view> content_type, std::string_view body) {
  std::string encoding = charset_of(content_type);
  // Only the body's start is checked; the mark is removed before decoding so it never shows in the
  // text.
  if (body.starts_with("\xEF\xBB\xBF")) {
    encoding = "utf-8";
    body.remove_prefix(3);
  } else if (body.starts_with("\xFE\xFF")) {
    encoding = "utf-16be";
    body.remove_prefix(2);
  } else if (body.starts_with("\xFF\xFE")) {
    encoding = "utf-16le";
    body.remove_prefix(2);
  }
  // The four names given by the built-in decoders are handled here; every other name from labels
  // goes to iconv.
  if (encoding == "utf-8") return base::text::utf8_lossy(body);
  if (encoding == "utf-16le") return decode_utf16(body, false);
  if (encoding == "utf-16be") return decode_utf16(body, true);
  if (encoding == "windows-1252") return decode_windows_1252(body);
  return decode_with_iconv(encoding, body);
}

}  // namespace kestrelyn::cli::stream::client
