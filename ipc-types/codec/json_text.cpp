/*
 * Parses a JSON text into a flat TextDocument. Each value is appended to doc.values_ and referred
 * to by its index. Arrays and objects keep a first/count range into doc.elements_ or doc.members_.
 * Strings without escapes are views into the input; escaped ones are decoded into doc.decoded_.
 * TextParser is a single-use recursive-descent parser driven by run(), tracking byte offset, line
 * and line start for positions, and it records only the first syntax error. After a failure, open
 * containers are still closed and marked broken, so the partial tree keeps valid ranges. Nesting
 * beyond max_text_nesting is checked without recursion and stored as one too_deep value.
 */
#include "ipc-types/codec/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "base/text/utf8.hpp"

namespace kestrelyn::ipc::codec {

class TextParser {
 public:
  TextParser(std::string_view text, TextDocument& doc) : s_(text), doc_(doc) {
    // Only a capacity hint of about one value per six bytes. A 60-byte text reserves 14 entries.
    doc_.values_.reserve(text.size() / 6 + 4);
  }

  void run() {
    skip_whitespace();
    doc_.root_ = parse_value();
    if (failed_ || doc_.root_ == no_value) return;
    skip_whitespace();
    if (i_ < s_.size()) fail(SyntaxCode::TrailingCharacters, peek_position());
  }

 private:
  // Where a reader stands once it has taken everything before i_.
  TextPosition consumed() const {
    // The column counts the bytes already taken on the current line, so after "true" at the start
    // of a line it is 4.
    return {line_, static_cast<std::uint32_t>(i_ - line_start_)};
  }
  // The character at i_, or the end of the text when there is none.
  TextPosition peek_position() const {
    // The 1-based column of the next character. At the end of the text it equals consumed().
    if (i_ < s_.size()) return {line_, static_cast<std::uint32_t>(i_ - line_start_ + 1)};
    return consumed();
  }

  void fail(SyntaxCode code, TextPosition at) {
    // Only the first error is kept. Calls made while the enclosing containers unwind are ignored.
    if (failed_) return;
    failed_ = true;
    doc_.syntax_error_ = syntax_error(code, at);
  }

  void skip_whitespace() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      // Only these four bytes count as whitespace. Only '\n' starts a new line, resetting
      // line_start_ so columns restart at the next byte; a lone '\r' does not.
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else {
        break;
      }
    }
  }

  // The returned index is the value's position in values_, narrowed to 32 bits.
  std::uint32_t add(TextValue value) {
    doc_.values_.push_back(value);
    return static_cast<std::uint32_t>(doc_.values_.size() - 1);
  }

  std::uint32_t parse_value() {
    if (i_ >= s_.size()) {
      fail(SyntaxCode::EofWhileParsingValue, peek_position());
      return no_value;
    }
    TextValue value;
    // before is the position just before the value's first character. end, set below or in
    // finish_*, is the position after its last.
    value.before = consumed();
    switch (s_[i_]) {
      case 'n':
        if (!parse_ident("null")) return no_value;
        value.kind = TextKind::Null;
        break;
      case 't':
        if (!parse_ident("true")) return no_value;
        value.kind = TextKind::True;
        break;
      case 'f':
        if (!parse_ident("false")) return no_value;
        value.kind = TextKind::False;
        break;
      case '"': {
        auto text = parse_string();
        if (!text) return no_value;
        value.kind = TextKind::String;
        value.text = *text;
        break;
      }
      case '[':
        // Containers add themselves before their children and set their own end when they finish.
        return parse_array(value);
      case '{':
        return parse_object(value);
      default:
        if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9')) {
          if (!parse_number(value)) return no_value;
          break;
        }
        fail(SyntaxCode::ExpectedSomeValue, peek_position());
        return no_value;
    }
    value.end = consumed();
    return add(value);
  }

  // The switch has already matched the first letter, so the comparison starts at k = 1. "nul" at
  // the end of the text fails with EofWhileParsingValue, and "nulx" fails with ExpectedSomeIdent.
  bool parse_ident(std::string_view ident) {
    ++i_;
    for (std::size_t k = 1; k < ident.size(); ++k) {
      if (i_ >= s_.size()) {
        fail(SyntaxCode::EofWhileParsingValue, consumed());
        return false;
      }
      if (s_[i_++] != ident[k]) {
        fail(SyntaxCode::ExpectedSomeIdent, consumed());
        return false;
      }
    }
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Checks the grammar first and converts afterwards. "-" at the end reports EOF, "-a" and "01"
  // report InvalidNumber, and a lone "0" is accepted.
  bool parse_number(TextValue& value) {
    const std::size_t start = i_;
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (i_ >= s_.size()) {
      fail(SyntaxCode::EofWhileParsingValue, consumed());
      return false;
    }
    const char lead = s_[i_++];
    if (lead == '0') {
      if (i_ < s_.size() && is_digit(s_[i_])) {
        fail(SyntaxCode::InvalidNumber, peek_position());
        return false;
      }
    } else if (is_digit(lead)) {
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    } else {
      fail(SyntaxCode::InvalidNumber, consumed());
      return false;
    }
    const std::size_t integer_end = i_;
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      const std::size_t digits_start = i_;
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
      if (i_ == digits_start) {
        // "1." at the end of the text reports EOF, while "1.x" reports InvalidNumber.
        fail(i_ < s_.size() ? SyntaxCode::InvalidNumber : SyntaxCode::EofWhileParsingValue, peek_position());
        return false;
      }
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) {
        fail(SyntaxCode::EofWhileParsingValue, consumed());
        return false;
      }
      if (!is_digit(s_[i_++])) {
        fail(SyntaxCode::InvalidNumber, consumed());
        return false;
      }
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    // Only literals without a fraction or exponent try the integer path. A magnitude above
    // UINT64_MAX makes from_chars report an error, so a literal such as 18446744073709551616 falls
    // through and becomes a Float.
    if (!is_float) {
      const char* digits = s_.data() + start + (negative ? 1 : 0);
      std::uint64_t magnitude = 0;
      auto [ptr, ec] = std::from_chars(digits, s_.data() + integer_end, magnitude);
      if (ec == std::errc{}) {
        if (!negative) {
          value.kind = TextKind::Unsigned;
          value.number.u = magnitude;
          return true;
        }
        // "-0" and magnitudes beyond the signed range are floats, as a streaming reader has them.
        if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
          value.kind = TextKind::Signed;
          // The negation is done in unsigned arithmetic, so a magnitude of exactly 2^63 turns into
          // INT64_MIN. "-5" gives -5.
          value.number.i = static_cast<std::int64_t>(0 - magnitude);
          return true;
        }
      }
    }
    double number = 0;
    // Converts the whole literal, sign included.
    auto [ptr, ec] = std::from_chars(s_.data() + start, s_.data() + i_, number);
    if (ec == std::errc::result_out_of_range) {
      // Underflow reads as (nearly) zero; only overflow is refused.
      std::string literal(s_.substr(start, i_ - start));
      // strtod needs a null-terminated string, so the literal is copied first. "1e400" gives
      // infinity and is refused, while "1e-400" keeps its tiny or zero result.
      number = std::strtod(literal.c_str(), nullptr);
      if (std::isinf(number)) {
        fail(SyntaxCode::NumberOutOfRange, consumed());
        return false;
      }
    }
    value.kind = TextKind::Float;
    value.number.f = number;
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four hex digits after "\u".
  std::optional<std::uint32_t> hex_escape() {
    // With fewer than four characters left, reading jumps to the end so that the EOF is reported
    // at the end of the text.
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      fail(SyntaxCode::EofWhileParsingString, consumed());
      return std::nullopt;
    }
    std::uint32_t code = 0;
    bool valid = true;
    // All four characters are consumed even when one is not a hex digit, so the InvalidEscape
    // position falls after the whole escape.
    for (int k = 0; k < 4; ++k) {
      const int digit = hex_digit(s_[i_ + k]);
      if (digit < 0) valid = false;
      code = (code << 4) | static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
    }
    i_ += 4;
    if (!valid) {
      fail(SyntaxCode::InvalidEscape, consumed());
      return std::nullopt;
    }
    return code;
  }

  bool unicode_escape(std::string& out) {
    auto first = hex_escape();
    if (!first) return false;
    std::uint32_t code = *first;
    // A trailing surrogate with no leading one before it is reported with the same code as an
    // unpaired leading surrogate.
    if (code >= 0xDC00 && code <= 0xDFFF) {
      fail(SyntaxCode::LoneLeadingSurrogateInHexEscape, consumed());
      return false;
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
      for (char expected : {'\\', 'u'}) {
        if (i_ >= s_.size()) {
          fail(SyntaxCode::EofWhileParsingString, consumed());
          return false;
        }
        if (s_[i_++] != expected) {
          fail(SyntaxCode::UnexpectedEndOfHexEscape, consumed());
          return false;
        }
      }
      auto second = hex_escape();
      if (!second) return false;
      if (*second < 0xDC00 || *second > 0xDFFF) {
        fail(SyntaxCode::LoneLeadingSurrogateInHexEscape, consumed());
        return false;
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
    }
    base::text::append_utf8(out, code);
    return true;
  }

  // Length of the valid UTF-8 sequence at i_, 0 when there is none.
  std::size_t utf8_length() const {
    const auto unit = base::text::utf8_unit_at(s_, i_);
    return unit.valid ? unit.length : 0;
  }


  // At an opening quote; leaves i_ after the closing one.
  std::optional<std::string_view> parse_string() {
    // No copy is made until the first backslash. That escape creates a string in doc.decoded_, and
    // from then on chunk marks the start of the raw run that has not yet been appended to it.
    ++i_;
    std::size_t chunk = i_;
    std::string* decoded = nullptr;
    while (true) {
      if (i_ >= s_.size()) {
        fail(SyntaxCode::EofWhileParsingString, consumed());
        return std::nullopt;
      }
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        std::string_view result;
        if (decoded == nullptr) {
          result = s_.substr(chunk, i_ - chunk);
        } else {
          decoded->append(s_.data() + chunk, i_ - chunk);
          result = *decoded;
        }
        ++i_;
        return result;
      }
      if (c == '\\') {
        if (decoded == nullptr) decoded = &doc_.decoded_.emplace_back();
        decoded->append(s_.data() + chunk, i_ - chunk);
        ++i_;
        if (i_ >= s_.size()) {
          fail(SyntaxCode::EofWhileParsingString, consumed());
          return std::nullopt;
        }
        const char escape = s_[i_++];
        switch (escape) {
          case '"': decoded->push_back('"'); break;
          case '\\': decoded->push_back('\\'); break;
          case '/': decoded->push_back('/'); break;
          case 'b': decoded->push_back('\b'); break;
          case 'f': decoded->push_back('\f'); break;
          case 'n': decoded->push_back('\n'); break;
          case 'r': decoded->push_back('\r'); break;
          case 't': decoded->push_back('\t'); break;
          case 'u':
            if (!unicode_escape(*decoded)) return std::nullopt;
            break;
          default:
            fail(SyntaxCode::InvalidEscape, consumed());
            return std::nullopt;
        }
        chunk = i_;
        continue;
      }
      // A raw control byte is refused. ++i_ makes the reported column point at the byte itself.
      if (c < 0x20) {
        ++i_;
        fail(SyntaxCode::ControlCharacterWhileParsingString, consumed());
        return std::nullopt;
      }
      // A multi-byte sequence must be valid UTF-8. An invalid lead byte is reported at its own
      // column.
      if (c >= 0x80) {
        const std::size_t length = utf8_length();
        if (length == 0) {
          ++i_;
          fail(SyntaxCode::InvalidUnicodeCodePoint, consumed());
          return std::nullopt;
        }
        i_ += length;
        continue;
      }
      ++i_;
    }
  }

  // A value opened beyond the nesting limit: its syntax is still checked, with its brackets
  // matched in a list of their own rather than by recursion, so no depth exhausts the stack.
  std::uint32_t skip_too_deep(TextValue value) {
    // The whole nested text becomes a single value with no children. It is marked broken when the
    // scan fails.
    value.kind = s_[i_] == '[' ? TextKind::Array : TextKind::Object;
    value.too_deep = true;
    const std::uint32_t index = add(value);
    const bool whole = scan_nested();
    doc_.values_[index].broken = !whole;
    doc_.values_[index].end = consumed();
    return index;
  }

  // At an opening bracket; leaves i_ after its match. Fails as parse_array and parse_object do.
  bool scan_nested() {
    // closers is a stack of the brackets still waiting to be closed. first is true right after an
    // opening bracket, when neither a comma nor a closing bracket has yet been required.
    std::vector<char> closers;
    const auto open = [&] {
      closers.push_back(s_[i_] == '[' ? ']' : '}');
      ++i_;
    };
    open();
    bool first = true;
    while (!closers.empty()) {
      skip_whitespace();
      const char close = closers.back();
      const bool in_array = close == ']';
      if (i_ >= s_.size()) {
        fail(in_array ? SyntaxCode::EofWhileParsingList : SyntaxCode::EofWhileParsingObject, peek_position());
        return false;
      }
      if (s_[i_] == close) {
        ++i_;
        closers.pop_back();
        // After a close, the enclosing container has just finished an element, so a comma or its
        // own closing bracket must follow.
        first = false;
        continue;
      }
      if (!first) {
        if (s_[i_] != ',') {
          fail(in_array ? SyntaxCode::ExpectedListCommaOrEnd : SyntaxCode::ExpectedObjectCommaOrEnd, peek_position());
          return false;
        }
        ++i_;
        skip_whitespace();
        if (i_ >= s_.size()) {
          fail(SyntaxCode::EofWhileParsingValue, peek_position());
          return false;
        }
        if (s_[i_] == close) {
          fail(SyntaxCode::TrailingComma, peek_position());
          return false;
        }
      }
      if (!in_array) {
        if (s_[i_] != '"') {
          fail(SyntaxCode::KeyMustBeAString, peek_position());
          return false;
        }
        if (!parse_string()) return false;
        skip_whitespace();
        if (i_ >= s_.size() || s_[i_] != ':') {
          fail(i_ >= s_.size() ? SyntaxCode::EofWhileParsingObject : SyntaxCode::ExpectedColon, peek_position());
          return false;
        }
        ++i_;
        skip_whitespace();
      }
      // Nested containers go on the closers stack instead of recursing. Scalars go through
      // parse_value for the full check.
      if (i_ < s_.size() && (s_[i_] == '[' || s_[i_] == '{')) {
        open();
        first = true;
        continue;
      }
      if (parse_value() == no_value) return false;
      first = false;
    }
    return true;
  }

  // Each array's element indices are gathered in element_scratch_, so that nested arrays do not
  // interleave theirs in doc.elements_. On finish, this array's slice is moved to the end of
  // elements_ and the scratch is cut back. In [[1],[2]], the inner arrays take elements_ 0 and 1,
  // and the outer array then takes 2 and 3.
  std::uint32_t finish_array(std::uint32_t index, std::size_t scratch_start, bool broken) {
    TextValue& value = doc_.values_[index];
    value.first = static_cast<std::uint32_t>(doc_.elements_.size());
    value.count = static_cast<std::uint32_t>(element_scratch_.size() - scratch_start);
    doc_.elements_.insert(doc_.elements_.end(), element_scratch_.begin() + static_cast<std::ptrdiff_t>(scratch_start),
                          element_scratch_.end());
    element_scratch_.resize(scratch_start);
    value.broken = broken;
    value.end = consumed();
    // Each exit from parse_array goes through here, which keeps depth_ balanced on both success
    // and failure.
    --depth_;
    return index;
  }

  std::uint32_t parse_array(TextValue value) {
    // A container met while depth_ is already at the limit is skipped without being counted in
    // depth_.
    if (depth_ >= max_text_nesting) return skip_too_deep(value);
    ++depth_;
    ++i_;
    value.kind = TextKind::Array;
    const std::uint32_t index = add(value);
    const std::size_t scratch_start = element_scratch_.size();
    skip_whitespace();
    // The empty array is handled before the loop, so "[]" is not read as a missing value.
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return finish_array(index, scratch_start, false);
    }
    while (true) {
      if (i_ >= s_.size()) {
        fail(SyntaxCode::EofWhileParsingList, peek_position());
        return finish_array(index, scratch_start, true);
      }
      const std::uint32_t element = parse_value();
      if (element == no_value) return finish_array(index, scratch_start, true);
      element_scratch_.push_back(element);
      // A broken child is still recorded, then stops its parent, so broken propagates up the whole
      // chain of open containers.
      if (doc_.values_[element].broken) return finish_array(index, scratch_start, true);
      skip_whitespace();
      if (i_ >= s_.size()) {
        fail(SyntaxCode::EofWhileParsingList, peek_position());
        return finish_array(index, scratch_start, true);
      }
      const char c = s_[i_];
      if (c == ']') {
        ++i_;
        return finish_array(index, scratch_start, false);
      }
      if (c != ',') {
        fail(SyntaxCode::ExpectedListCommaOrEnd, peek_position());
        return finish_array(index, scratch_start, true);
      }
      ++i_;
      skip_whitespace();
      if (i_ >= s_.size()) {
        fail(SyntaxCode::EofWhileParsingValue, peek_position());
        return finish_array(index, scratch_start, true);
      }
      // "[1,]" fails here with TrailingComma.
      if (s_[i_] == ']') {
        fail(SyntaxCode::TrailingComma, peek_position());
        return finish_array(index, scratch_start, true);
      }
    }
  }

  std::uint32_t finish_object(std::uint32_t index, std::size_t scratch_start, bool broken) {
    TextValue& value = doc_.values_[index];
    value.first = static_cast<std::uint32_t>(doc_.members_.size());
    value.count = static_cast<std::uint32_t>(member_scratch_.size() - scratch_start);
    doc_.members_.insert(doc_.members_.end(), member_scratch_.begin() + static_cast<std::ptrdiff_t>(scratch_start),
                         member_scratch_.end());
    member_scratch_.resize(scratch_start);
    value.broken = broken;
    value.end = consumed();
    --depth_;
    return index;
  }

  // Follows the same scheme as parse_array, using member_scratch_ and doc.members_.
  std::uint32_t parse_object(TextValue value) {
    if (depth_ >= max_text_nesting) return skip_too_deep(value);
    ++depth_;
    ++i_;
    value.kind = TextKind::Object;
    const std::uint32_t index = add(value);
    const std::size_t scratch_start = member_scratch_.size();
    bool first = true;
    while (true) {
      skip_whitespace();
      if (i_ >= s_.size()) {
        fail(SyntaxCode::EofWhileParsingObject, peek_position());
        return finish_object(index, scratch_start, true);
      }
      char c = s_[i_];
      if (c == '}') {
        ++i_;
        return finish_object(index, scratch_start, false);
      }
      if (!first) {
        if (c != ',') {
          fail(SyntaxCode::ExpectedObjectCommaOrEnd, peek_position());
          return finish_object(index, scratch_start, true);
        }
        ++i_;
        skip_whitespace();
        if (i_ >= s_.size()) {
          fail(SyntaxCode::EofWhileParsingValue, peek_position());
          return finish_object(index, scratch_start, true);
        }
        c = s_[i_];
        if (c == '}') {
          fail(SyntaxCode::TrailingComma, peek_position());
          return finish_object(index, scratch_start, true);
        }
      }
      first = false;
      if (c != '"') {
        fail(SyntaxCode::KeyMustBeAString, peek_position());
        return finish_object(index, scratch_start, true);
      }
      auto key = parse_string();
      if (!key) return finish_object(index, scratch_start, true);
      // Each member records its key, the position just after the key, and a value index that is
      // filled in once the colon has been seen.
      TextMember member{*key, consumed(), no_value};
      skip_whitespace();
      if (i_ >= s_.size() || s_[i_] != ':') {
        fail(i_ >= s_.size() ? SyntaxCode::EofWhileParsingObject : SyntaxCode::ExpectedColon, peek_position());
        // A key whose colon is missing is still stored, with no_value, so the partial object shows
        // it.
        member_scratch_.push_back(member);
        return finish_object(index, scratch_start, true);
      }
      ++i_;
      skip_whitespace();
      member.value = parse_value();
      member_scratch_.push_back(member);
      if (member.value == no_value || doc_.values_[member.value].broken) {
        return finish_object(index, scratch_start, true);
      }
    }
  }

  std::string_view s_;
  TextDocument& doc_;
  // i_ is the byte offset of the next unread character, and line_start_ is the offset of the
  // current line's first byte.
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  // The number of containers that are currently open and fully parsed; skipped too-deep ones are
  // not counted.
  int depth_ = 0;
  bool failed_ = false;
  // The scratch vectors are shared by all nesting levels. Each level owns the tail that starts at
  // its own scratch_start.
  std::vector<std::uint32_t> element_scratch_;
  std::vector<TextMember> member_scratch_;
};

// Errors come back in the document's syntax_error_ rather than being thrown. Unescaped strings are
// views into text, so text must outlive the document.
TextDocument TextDocument::parse(std::string_view text) {
  TextDocument doc;
  TextParser(text, doc).run();
  return doc;
}

}  // namespace kestrelyn::ipc::codec
