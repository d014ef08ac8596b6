#pragma once
// The reader failure texts. Every message a record reader can give is spelled in errors.cpp and
// nowhere else, so the wording stays identical across records, readers and programs.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrelyn::ipc::codec {

// A place in a JSON text: line from 1, column counted in bytes from 1; column 0 is "before the
// first character of the line".
struct TextPosition {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

// What a reader found where it wanted something else.
struct Found {
  enum class Kind : std::uint8_t { Null, Boolean, Unsigned, Signed, Float, String, Sequence, Map };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;
  std::string_view text;
};

// The words a plain field type expects.
enum class Plain : std::uint8_t {
  String, Boolean, U8, U16, U32, U64, Usize, I8, I16, I32, I64, Isize, F64, Sequence, Map,
  Unit, VariantIdentifier, StringOrMap, MapWithSingleKey, FewerElementsInArray, DateTime,
};

// What a reader expected, described lazily so that the success path builds no text.
struct Expectation {
  enum class Kind : std::uint8_t {
    Plain,              // the plain words
    Struct,             // "struct X"
    StructWith,         // "struct X with N elements"
    UnitStruct,         // "unit struct X"
    InternallyTagged,   // "internally tagged enum X"
    AdjacentlyTagged,   // "adjacently tagged enum X"
    StructVariantWith,  // "struct variant X::V with N elements"
    InSequence,         // "N elements in sequence"
    UnitVariant,        // "unit variant X::V"
  };
  Kind kind = Kind::Plain;
  Plain plain = Plain::String;
  std::string_view name;
  std::string_view ident;
  std::size_t count = 0;
};

std::string describe(const Expectation& expected);
std::string describe(const Found& found);

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view got, std::span<const std::string_view> names);
std::string invalid_type(const Found& found, const Expectation& expected);
std::string invalid_value(const Found& found, const Expectation& expected);
std::string invalid_length(std::size_t length, const Expectation& expected);
std::string no_untagged_match(std::string_view union_name);
std::string recursion_limit_exceeded();

// Decimal numbers given as text (query strings).
enum class NumberTextError : std::uint8_t { Empty, InvalidDigit, TooLarge };
std::string number_text_error(NumberTextError error);

// Syntax errors of the JSON text parser.
enum class SyntaxCode : std::uint8_t {
  EofWhileParsingList, EofWhileParsingObject, EofWhileParsingString, EofWhileParsingValue,
  ExpectedColon, ExpectedListCommaOrEnd, ExpectedObjectCommaOrEnd, ExpectedSomeIdent,
  ExpectedSomeValue, InvalidEscape, InvalidNumber, NumberOutOfRange, InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString, KeyMustBeAString, LoneLeadingSurrogateInHexEscape,
  TrailingComma, TrailingCharacters, UnexpectedEndOfHexEscape, RecursionLimitExceeded,
};
std::string syntax_error(SyntaxCode code, TextPosition at);

// Text readers end every message with the place where reading stopped.
std::string at_position(std::string message, TextPosition at);

}  // namespace kestrelyn::ipc::codec
