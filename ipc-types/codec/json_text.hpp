#pragma once
// A strict JSON text parser that keeps what record readers need and a generic JSON tree throws
// away: members in document order with repeated keys, and for every value where it starts and
// ends in the text, so that an error can name the place where a streaming reader would stop.
//
// The parser does not stop at the first syntax error. It keeps everything read up to that point
// and marks each enclosing value as broken, so a reader can still report a problem it meets
// earlier in the document before the syntax error itself.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ipc-types/codec/errors.hpp"

namespace kestrelyn::ipc::codec {

inline constexpr int max_nesting = 128;
// A text reader starts with a depth allowance of max_nesting and every array or object that
// opens takes one unit; opening one with a single unit left fails, so at most 127 are open at once.
inline constexpr int max_text_nesting = max_nesting - 1;
inline constexpr std::uint32_t no_value = 0xFFFFFFFFu;

enum class TextKind : std::uint8_t { Null, False, True, Unsigned, Signed, Float, String, Array, Object };

struct TextValue {
  TextKind kind = TextKind::Null;
  bool broken = false;     // the syntax error lies inside this value
  // An array or object opened beyond max_text_nesting. It is kept unparsed: reading it fails
  // with the recursion limit, but a reader that skips it (an undeclared key) never looks inside.
  bool too_deep = false;
  TextPosition before;     // where a reader stands just before the first character
  TextPosition end;        // the last character (or where the text broke)
  union {
    std::uint64_t u;
    std::int64_t i;
    double f;
  } number{};
  std::string_view text;   // a string's decoded content
  std::uint32_t first = 0; // arrays: index into elements; objects: into members
  std::uint32_t count = 0;
};

struct TextMember {
  std::string_view key;
  TextPosition key_end;    // the key's closing quote
  std::uint32_t value = no_value;  // no_value when the text broke before the value
};

class TextDocument {
 public:
  // The document keeps views into `text`: it must outlive the document.
  static TextDocument parse(std::string_view text);

  const TextValue& value(std::uint32_t index) const { return values_[index]; }
  std::uint32_t element(const TextValue& array, std::uint32_t i) const { return elements_[array.first + i]; }
  const TextMember& member(const TextValue& object, std::uint32_t i) const { return members_[object.first + i]; }

  std::uint32_t root() const { return root_; }
  bool has_syntax_error() const { return !syntax_error_.empty(); }
  // The complete text, position included; empty when the document is well-formed.
  const std::string& syntax_error() const { return syntax_error_; }

 private:
  friend class TextParser;
  std::vector<TextValue> values_;
  std::vector<std::uint32_t> elements_;
  std::vector<TextMember> members_;
  std::deque<std::string> decoded_;  // strings that held escapes
  std::uint32_t root_ = no_value;
  std::string syntax_error_;
};

}  // namespace kestrelyn::ipc::codec
