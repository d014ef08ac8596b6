/*
 * Builds the English failure messages that readers report. Small helpers render decimal numbers,
 * debug-quoted strings and the fixed wording for each Plain and SyntaxCode value. The public
 * functions combine those pieces into whole sentences. describe turns an Expectation or a Found
 * into a phrase, and invalid_type, invalid_value and invalid_length join two such phrases with
 * fixed framing. Parser messages go through syntax_error, which appends the line and column with
 * at_position. Every function builds and returns a fresh std::string, and no state is kept between
 * calls.
 */
#include "ipc-types/codec/errors.hpp"

#include <charconv>

#include "ipc-types/codec/json_scalars.hpp"

namespace kestrelyn::ipc::codec {

namespace {

// to_chars writes decimal digits with no terminator, so only the bytes up to ptr are appended. The
// 24-byte buffer holds the 20 digits of the largest uint64_t.
void append_number(std::string& out, std::uint64_t value) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// The most negative int64_t needs 20 characters including its minus sign, which still fits in the
// 24 bytes.
void append_number(std::string& out, std::int64_t value) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// A found string is shown quoted with the escapes a debugging print would use, so that control
// characters in a bad value cannot break the line the message ends up on.
void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // 0x7F and other unlisted bytes fall to the default branch, where they are checked against the
    // control range.
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\0': out.append("\\0"); break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          static constexpr char hex[] = "0123456789abcdef";
          out.append("\\u{");
          if (byte >> 4) out.push_back(hex[byte >> 4]);
          out.push_back(hex[byte & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// Gives the phrase that follows "expected". Numeric types are bare type names, while the other
// kinds carry an article or read as a noun phrase.
std::string_view plain_words(Plain plain) {
  switch (plain) {
    case Plain::String: return "a string";
    case Plain::Boolean: return "a boolean";
    case Plain::U8: return "u8";
    case Plain::U16: return "u16";
    case Plain::U32: return "u32";
    case Plain::U64: return "u64";
    case Plain::Usize: return "usize";
    case Plain::I8: return "i8";
    case Plain::I16: return "i16";
    case Plain::I32: return "i32";
    case Plain::I64: return "i64";
    case Plain::Isize: return "isize";
    case Plain::F64: return "f64";
    case Plain::Sequence: return "a sequence";
    case Plain::Map: return "a map";
    case Plain::Unit: return "unit";
    case Plain::VariantIdentifier: return "variant identifier";
    case Plain::StringOrMap: return "string or map";
    case Plain::MapWithSingleKey: return "map with a single key";
    case Plain::FewerElementsInArray: return "fewer elements in array";
    case Plain::DateTime: return "an RFC 3339 date-time";
  }
  // Reached only for a value outside the listed enumerators, because the switch returns for each
  // one.
  return "";
}

// Its wording is shared by syntax_error and by recursion_limit_exceeded.
std::string_view syntax_words(SyntaxCode code) {
  switch (code) {
    case SyntaxCode::EofWhileParsingList: return "EOF while parsing a list";
    case SyntaxCode::EofWhileParsingObject: return "EOF while parsing an object";
    case SyntaxCode::EofWhileParsingString: return "EOF while parsing a string";
    case SyntaxCode::EofWhileParsingValue: return "EOF while parsing a value";
    case SyntaxCode::ExpectedColon: return "expected `:`";
    case SyntaxCode::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case SyntaxCode::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case SyntaxCode::ExpectedSomeIdent: return "expected ident";
    case SyntaxCode::ExpectedSomeValue: return "expected value";
    case SyntaxCode::InvalidEscape: return "invalid escape";
    case SyntaxCode::InvalidNumber: return "invalid number";
    case SyntaxCode::NumberOutOfRange: return "number out of range";
    case SyntaxCode::InvalidUnicodeCodePoint: return "invalid unicode code point";
    case SyntaxCode::ControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case SyntaxCode::KeyMustBeAString: return "key must be a string";
    case SyntaxCode::LoneLeadingSurrogateInHexEscape: return "lone leading surrogate in hex escape";
    case SyntaxCode::TrailingComma: return "trailing comma";
    case SyntaxCode::TrailingCharacters: return "trailing characters";
    case SyntaxCode::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case SyntaxCode::RecursionLimitExceeded: return "recursion limit exceeded";
  }
  return "";
}

// Picks the singular form only for exactly one: a count of 1 gives "1 element", and 0 gives "0
// elements".
void append_elements(std::string& out, std::size_t count) {
  append_number(out, static_cast<std::uint64_t>(count));
  out.append(count == 1 ? " element" : " elements");
}

}  // namespace

// Which fields are read depends on kind. Plain uses only plain, the struct and enum kinds use
// name, the variant kinds add ident, and the "with" and InSequence kinds use count. For example,
// StructVariantWith with name Shape, ident Circle and count 2 gives "struct variant Shape::Circle
// with 2 elements".
std::string describe(const Expectation& expected) {
  std::string out;
  switch (expected.kind) {
    case Expectation::Kind::Plain:
      out.append(plain_words(expected.plain));
      break;
    case Expectation::Kind::Struct:
      out.append("struct ").append(expected.name);
      break;
    case Expectation::Kind::StructWith:
      out.append("struct ").append(expected.name).append(" with ");
      append_elements(out, expected.count);
      break;
    case Expectation::Kind::UnitStruct:
      out.append("unit struct ").append(expected.name);
      break;
    case Expectation::Kind::InternallyTagged:
      out.append("internally tagged enum ").append(expected.name);
      break;
    case Expectation::Kind::AdjacentlyTagged:
      out.append("adjacently tagged enum ").append(expected.name);
      break;
    case Expectation::Kind::StructVariantWith:
      out.append("struct variant ").append(expected.name).append("::").append(expected.ident);
      out.append(" with ");
      append_elements(out, expected.count);
      break;
    case Expectation::Kind::InSequence:
      append_elements(out, expected.count);
      out.append(" in sequence");
      break;
    case Expectation::Kind::UnitVariant:
      out.append("unit variant ").append(expected.name).append("::").append(expected.ident);
      break;
  }
  return out;
}

// Only the field that matches kind is read. Floats go through append_double, so 3 prints as
// "floating point `3.0`". Strings are debug-quoted, so a newline inside one shows as \n.
std::string describe(const Found& found) {
  std::string out;
  switch (found.kind) {
    case Found::Kind::Null:
      out.append("null");
      break;
    case Found::Kind::Boolean:
      out.append(found.boolean ? "boolean `true`" : "boolean `false`");
      break;
    case Found::Kind::Unsigned:
      out.append("integer `");
      append_number(out, found.unsigned_value);
      out.push_back('`');
      break;
    case Found::Kind::Signed:
      out.append("integer `");
      append_number(out, found.signed_value);
      out.push_back('`');
      break;
    case Found::Kind::Float:
      out.append("floating point `");
      append_double(out, found.float_value);
      out.push_back('`');
      break;
    case Found::Kind::String:
      out.append("string ");
      append_debug_quoted(out, found.text);
      break;
    case Found::Kind::Sequence:
      out.append("sequence");
      break;
    case Found::Kind::Map:
      out.append("map");
      break;
  }
  return out;
}

// The key goes in between backticks as given, without the escaping applied to found strings.
std::string missing_field(std::string_view key) {
  std::string out("missing field `");
  out.append(key).push_back('`');
  return out;
}

std::string duplicate_field(std::string_view key) {
  std::string out("duplicate field `");
  out.append(key).push_back('`');
  return out;
}

// The expected names are worded by how many there are. None gives "expected nothing", one gives
// "`a`", two give "`a` or `b`", and three or more give "one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view got, std::span<const std::string_view> names) {
  std::string out("unknown variant `");
  out.append(got).append("`, expected ");
  if (names.empty()) {
    out.append("nothing");
  } else if (names.size() == 1) {
    out.append("`").append(names[0]).append("`");
  } else if (names.size() == 2) {
    out.append("`").append(names[0]).append("` or `").append(names[1]).append("`");
  } else {
    out.append("one of ");
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i != 0) out.append(", ");
      out.append("`").append(names[i]).append("`");
    }
  }
  return out;
}

// invalid_type and invalid_value differ only in their first word. A Found string x against
// Plain::U8 gives: invalid type: string "x", expected u8.
std::string invalid_type(const Found& found, const Expectation& expected) {
  return "invalid type: " + describe(found) + ", expected " + describe(expected);
}

std::string invalid_value(const Found& found, const Expectation& expected) {
  return "invalid value: " + describe(found) + ", expected " + describe(expected);
}

// For example, length 3 against an InSequence expectation with count 2 gives "invalid length 3,
// expected 2 elements in sequence".
std::string invalid_length(std::size_t length, const Expectation& expected) {
  std::string out("invalid length ");
  append_number(out, static_cast<std::uint64_t>(length));
  out.append(", expected ").append(describe(expected));
  return out;
}

std::string no_untagged_match(std::string_view union_name) {
  std::string out("data did not match any variant of untagged enum ");
  out.append(union_name);
  return out;
}

// Reuses the parser's wording, but with no position appended.
std::string recursion_limit_exceeded() { return std::string(syntax_words(SyntaxCode::RecursionLimitExceeded)); }

// The empty result is returned only for a value outside the three enumerators.
std::string number_text_error(NumberTextError error) {
  switch (error) {
    case NumberTextError::Empty: return "cannot parse integer from empty string";
    case NumberTextError::InvalidDigit: return "invalid digit found in string";
    case NumberTextError::TooLarge: return "number too large to fit in target type";
  }
  return {};
}

std::string syntax_error(SyntaxCode code, TextPosition at) {
  return at_position(std::string(syntax_words(code)), at);
}

// Takes the message by value and appends to it. Column 0 is printed as is, for a stop before the
// first character of a line.
std::string at_position(std::string message, TextPosition at) {
  message.append(" at line ");
  append_number(message, static_cast<std::uint64_t>(at.line));
  message.append(" column ");
  append_number(message, static_cast<std::uint64_t>(at.column));
  return message;
}

}  // namespace kestrelyn::ipc::codec
