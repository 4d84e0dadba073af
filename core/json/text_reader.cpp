/*
 * Reads JSON text in one forward pass over text_, with pos_ as the shared cursor, and records a
 * failure as a message plus a byte offset. The typed reads and any_value peek at the next byte to
 * choose a form, then hand over to the parse functions. Arrays and objects are walked by calling
 * next_element or next_key until has is false, reading one value after each success, and then
 * closing with end_seq or end_map. A failed step returns false and its caller passes that up;
 * error() turns the offset into line and column at the end.
 */
#include "core/json/text_reader.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/json/value.hpp"

namespace tq::json {
namespace {

// Takes an int so that the negative result of peek() at the end of the text simply counts as no
// digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate, which parse_escape ensures. U+20AC,
// for example, takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // n is the number of continuation bytes the lead byte promises. Each must exist and begin with
    // the bits 10, and adds six bits to cp.
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, where a code point is spelled with more bytes than it needs: C0 80
    // would decode to 0, which belongs in one byte.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

std::string JsonReadError::text() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

// Skips the four whitespace characters JSON allows and returns the next byte without consuming it,
// or a negative number at the end of the text.
int TextReader::peek_ws() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++pos_;
  }
  return peek();
}

// For a byte that was peeked at but not consumed: the offset goes one past it, so the column names
// that byte. At the end of the text it is held at the text's size. In "[1 2]" the stray 2 is at
// offset 3 and is reported at column 4.
bool TextReader::fail_at_next(SyntaxError e) {
  failed_ = true;
  positioned_ = true;
  error_at_ = std::min(text_.size(), pos_ + 1);
  message_ = std::string(syntax_message(e));
  return false;
}

// For a byte already consumed: pos_ stands just past it, so the column names that last byte.
bool TextReader::fail_here(SyntaxError e) {
  failed_ = true;
  positioned_ = true;
  error_at_ = pos_;
  message_ = std::string(syntax_message(e));
  return false;
}

// Records a message whose place isn't known yet. The next fix_position call supplies the cursor of
// that moment, and a failure that already has a position keeps it.
bool TextReader::fail(std::string message) {
  failed_ = true;
  positioned_ = false;
  message_ = std::move(message);
  return false;
}

void TextReader::fix_position() {
  if (failed_ && !positioned_) {
    positioned_ = true;
    error_at_ = pos_;
  }
}

// Lines are counted here, once a failure is reported, so successful reads don't pay for tracking
// them. The column counts bytes since the last line feed, not characters.
JsonReadError TextReader::error() const {
  const std::size_t at = std::min(error_at_, text_.size());
  const std::string_view before = text_.substr(0, at);
  const std::size_t nl = before.rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  std::size_t line = 1;
  for (std::size_t k = 0; k < line_start; ++k) {
    if (text_[k] == '\n') ++line;
  }
  // Columns count from 1: a stop at the very start of a line (an empty text, a value that fails at
  // the first byte of its line before that byte was read) points at the line's first byte.
  return JsonReadError{message_, line, std::max<std::size_t>(at - line_start, 1)};
}

// The caller has consumed the first letter and passes the rest. "nul" fails as an early end and
// "nulx" as a wrong ident; in "nullx" the word is accepted, and whoever reads next meets the x.
bool TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail_here(SyntaxError::EofWhileParsingValue);
    const char c = text_[pos_++];
    if (c != expected) return fail_here(SyntaxError::ExpectedSomeIdent);
  }
  return true;
}

bool TextReader::decode_hex(std::uint16_t& out) {
  // With fewer than four bytes left the escape counts as cut off, whatever those bytes are, and
  // the failure is placed at the end of the text.
  if (pos_ + 4 > text_.size()) {
    pos_ = text_.size();
    return fail_here(SyntaxError::EofWhileParsingString);
  }
  unsigned n = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(static_cast<unsigned char>(text_[pos_]));
    ++pos_;
    if (h < 0) return fail_here(SyntaxError::InvalidEscape);
    n = (n << 4) | static_cast<unsigned>(h);
  }
  out = static_cast<std::uint16_t>(n);
  return true;
}

// Called with the backslash consumed; appends the decoded character to out as UTF-8.
bool TextReader::parse_escape(std::string& out) {
  if (pos_ >= text_.size()) return fail_here(SyntaxError::EofWhileParsingString);
  const char c = text_[pos_++];
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return fail_here(SyntaxError::InvalidEscape);
  }
  std::uint16_t n1 = 0;
  if (!decode_hex(n1)) return false;
  // A trailing surrogate can't come first. Refusing surrogates without their partner keeps out
  // valid UTF-8, which has no encoding for them.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_here(SyntaxError::LoneLeadingSurrogateInHexEscape);
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(out, n1);
    return true;
  }
  // A leading surrogate: a trailing one must follow as another \u escape.
  for (char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return fail_here(SyntaxError::EofWhileParsingString);
    const char got = text_[pos_++];
    if (got != expected) return fail_here(SyntaxError::UnexpectedEndOfHexEscape);
  }
  std::uint16_t n2 = 0;
  if (!decode_hex(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here(SyntaxError::LoneLeadingSurrogateInHexEscape);
  // Each half carries ten bits. For D83D DE00 the parts are 0x3D and 0x200, which join to 0xF600,
  // and adding 0x10000 gives U+1F600.
  const std::uint32_t cp = ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
  append_utf8(out, cp);
  return true;
}

// The opening quote must be consumed already. Clearing out first lets next_key reuse one key
// buffer for a whole object. After a failure out may hold part of the string.
bool TextReader::parse_string(std::string& out) {
  out.clear();
  while (true) {
    // Plain bytes are appended in runs up to the next quote, backslash or control character,
    // rather than one by one.
    const std::size_t run = pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    out.append(text_.substr(run, pos_ - run));
    if (pos_ >= text_.size()) return fail_here(SyntaxError::EofWhileParsingString);
    const auto c = static_cast<unsigned char>(text_[pos_]);
    ++pos_;
    if (c == '"') {
      // Checked once over the finished string. Escapes append complete sequences, so they can't
      // make a broken raw sequence valid, and a failure is reported at the closing quote.
      if (!valid_utf8(out)) return fail_here(SyntaxError::InvalidUnicodeCodePoint);
      return true;
    }
    if (c == '\\') {
      if (!parse_escape(out)) return false;
      continue;
    }
    return fail_here(SyntaxError::ControlCharacterWhileParsingString);
  }
}

// Finds where the number ends while enforcing JSON's grammar, then leaves the value to
// number_from_text, which relies on that form.
bool TextReader::parse_number(Number& out) {
  const std::size_t start = pos_;
  if (peek() == '-') eat();
  if (pos_ >= text_.size()) return fail_here(SyntaxError::EofWhileParsingValue);
  const char first = text_[pos_++];
  if (first == '0') {
    // A leading zero must stand alone: "01" fails at the 1, while "0", "0.5" and "0e1" go on.
    if (is_digit(peek())) return fail_at_next(SyntaxError::InvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek())) eat();
  } else {
    return fail_here(SyntaxError::InvalidNumber);
  }
  int c = peek();
  if (c == '.') {
    eat();
    const std::size_t frac = pos_;
    while (is_digit(peek())) eat();
    if (pos_ == frac) {
      // At least one digit must follow the point: "1." at the end of the text is an early end,
      // "1.x" an invalid number.
      return fail_at_next(peek() < 0 ? SyntaxError::EofWhileParsingValue : SyntaxError::InvalidNumber);
    }
    c = peek();
  }
  if (c == 'e' || c == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    if (pos_ >= text_.size()) return fail_here(SyntaxError::EofWhileParsingValue);
    const char d = text_[pos_++];
    if (!is_digit(d)) return fail_here(SyntaxError::InvalidNumber);
    while (is_digit(peek())) eat();
  }
  auto number = number_from_text(text_.substr(start, pos_ - start));
  // The whole number has been consumed, so an overflow such as 1e400 is reported at its last
  // digit.
  if (!number) return fail_here(SyntaxError::NumberOutOfRange);
  out = std::move(*number);
  return true;
}

// Bounds the recursion of nested values, which would otherwise exhaust the stack. The level that
// brings the count to zero fails, so one level fewer than the starting count can be open. Called
// before the bracket is consumed, so the failure points at the bracket.
bool TextReader::enter() {
  if (--depth_left_ == 0) return fail_at_next(SyntaxError::RecursionLimitExceeded);
  return true;
}

// Moves to the start of the next element. At "]" has becomes false and the bracket stays for
// end_seq to consume.
bool TextReader::next_element(bool& first, bool& has) {
  const int c = peek_ws();
  if (c < 0) return fail_at_next(SyntaxError::EofWhileParsingList);
  if (c == ']') {
    has = false;
    return true;
  }
  // No comma is due before the first element. In "[,1]" this still reports an element, and reading
  // it then fails with "expected value" at the comma.
  if (first) {
    first = false;
    has = true;
    return true;
  }
  if (c != ',') return fail_at_next(SyntaxError::ExpectedListCommaOrEnd);
  eat();
  const int d = peek_ws();
  if (d == ']') return fail_at_next(SyntaxError::TrailingComma);
  if (d < 0) return fail_at_next(SyntaxError::EofWhileParsingValue);
  has = true;
  return true;
}

// Also handles a caller that stopped taking elements while more follow. In "[1,2,3]" after two
// elements, the comma is skipped and the 3 is reported as trailing characters.
bool TextReader::end_seq() {
  const int c = peek_ws();
  if (c == ']') {
    eat();
    return true;
  }
  if (c < 0) return fail_at_next(SyntaxError::EofWhileParsingList);
  if (c == ',') {
    eat();
    if (peek_ws() == ']') return fail_at_next(SyntaxError::TrailingComma);
  }
  return fail_at_next(SyntaxError::TrailingCharacters);
}

// Leaves the closing brace for end_map, as next_element does with its bracket. On success the key
// is decoded and the cursor stands before the colon, so object_colon must come next.
bool TextReader::next_key(bool& first, std::string& key, bool& has) {
  int c = peek_ws();
  if (c < 0) return fail_at_next(SyntaxError::EofWhileParsingObject);
  if (c == '}') {
    has = false;
    return true;
  }
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (first) {
    first = false;
  } else {
    return fail_at_next(SyntaxError::ExpectedObjectCommaOrEnd);
  }
  if (c == '"') {
    eat();
    if (!parse_string(key)) return false;
    has = true;
    return true;
  }
  if (c == '}') return fail_at_next(SyntaxError::TrailingComma);
  if (c < 0) return fail_at_next(SyntaxError::EofWhileParsingValue);
  return fail_at_next(SyntaxError::KeyMustBeAString);
}

bool TextReader::object_colon() {
  const int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  if (c < 0) return fail_at_next(SyntaxError::EofWhileParsingObject);
  return fail_at_next(SyntaxError::ExpectedColon);
}

bool TextReader::end_map() {
  const int c = peek_ws();
  if (c == '}') {
    eat();
    return true;
  }
  if (c < 0) return fail_at_next(SyntaxError::EofWhileParsingObject);
  // The comma is neither consumed nor looked past, so unlike in end_seq it gives "trailing comma"
  // whatever follows it.
  if (c == ',') return fail_at_next(SyntaxError::TrailingComma);
  return fail_at_next(SyntaxError::TrailingCharacters);
}

bool TextReader::end() {
  // Keeps an earlier failure from being overwritten by a complaint about the text left after it.
  if (failed_) return false;
  if (peek_ws() >= 0) return fail_at_next(SyntaxError::TrailingCharacters);
  return true;
}

// Expects whitespace to be skipped and returns false on all paths. A scalar is read in full so
// that the message can quote it, and a malformed one reports its syntax error instead. Where a
// boolean is expected, the text "abc" in quotes is reported at column 5, its closing quote.
bool TextReader::fail_invalid_type(std::string_view expected) {
  const int c = peek();
  std::string found;
  if (c == 'n' || c == 't' || c == 'f') {
    eat();
    const std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
    if (!parse_ident(rest)) return false;
    found = c == 'n' ? std::string(msg::kNull) : msg::describe_bool(c == 't');
  } else if (c == '-' || is_digit(c)) {
    Number n;
    if (!parse_number(n)) return false;
    found = n.describe();
  } else if (c == '"') {
    eat();
    std::string s;
    if (!parse_string(s)) return false;
    found = msg::describe_string(s);
  } else if (c == '[') {
    // Arrays and objects are named without being read, so the position stays just before the
    // bracket.
    found = std::string(msg::kSequence);
  } else if (c == '{') {
    found = std::string(msg::kMap);
  } else {
    return fail_at_next(SyntaxError::ExpectedSomeValue);
  }
  fail(msg::invalid_type(found, expected));
  fix_position();
  return false;
}

namespace {
// Collects a parsed value, or nothing when skipping.
struct Sink {
  // Null while skipping.
  Value* out;
};
}  // namespace

// Reads one value of any form and calls itself for nested ones. Skipping runs the same checks as
// reading, so a bad escape or an overflowing number fails even in a value nobody wants. The target
// is assigned once its value is complete, so a failure leaves it as it was.
template <class Visitor>
bool TextReader::any_value(Visitor& v) {
  Value* out = v.out;
  const int c = peek_ws();
  bool ok = true;
  if (c < 0) return fail_at_next(SyntaxError::EofWhileParsingValue);
  if (c == 'n' || c == 't' || c == 'f') {
    eat();
    ok = parse_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse");
    if (ok && out != nullptr) *out = c == 'n' ? Value() : Value(c == 't');
  } else if (c == '-' || is_digit(c)) {
    Number n;
    ok = parse_number(n);
    if (ok && out != nullptr) *out = Value(std::move(n));
  } else if (c == '"') {
    eat();
    std::string s;
    ok = parse_string(s);
    if (ok && out != nullptr) *out = Value(std::move(s));
  } else if (c == '[') {
    if (!enter()) return false;
    eat();
    Array items;
    bool first = true;
    while (true) {
      bool has = false;
      if (!next_element(first, has)) {
        // Failures break out rather than return, so that leave() still pairs with the enter()
        // above.
        ok = false;
        break;
      }
      if (!has) break;
      // The pointer into items is used just until the nested call returns, so growth by a later
      // element can't leave it dangling.
      Sink inner{out != nullptr ? &items.emplace_back() : nullptr};
      if (!any_value(inner)) {
        ok = false;
        break;
      }
    }
    leave();
    ok = finish(ok, [&] { return end_seq(); });
    if (ok && out != nullptr) *out = Value(std::move(items));
  } else if (c == '{') {
    if (!enter()) return false;
    eat();
    Object members;
    bool first = true;
    std::string key;
    while (true) {
      bool has = false;
      if (!next_key(first, key, has)) {
        ok = false;
        break;
      }
      if (!has) break;
      if (!object_colon()) {
        ok = false;
        break;
      }
      Value item;
      Sink inner{out != nullptr ? &item : nullptr};
      if (!any_value(inner)) {
        ok = false;
        break;
      }
      // The key is copied, not moved, because next_key reuses its buffer. With {"a":1,"a":2} the
      // second value replaces the first.
      if (out != nullptr) members.insert_or_assign(key, std::move(item));
    }
    leave();
    ok = finish(ok, [&] { return end_map(); });
    if (ok && out != nullptr) *out = Value(std::move(members));
  } else {
    return fail_at_next(SyntaxError::ExpectedSomeValue);
  }
  if (!ok) fix_position();
  return ok;
}

bool TextReader::skip_value() {
  Sink sink{nullptr};
  return any_value(sink);
}

bool TextReader::read_value(Value& out) {
  Sink sink{&out};
  return any_value(sink);
}

// As in the other typed reads, the end of the text is tested first, so it gives an "EOF" text and
// not a wrong type.
bool TextReader::read_bool(bool& out) {
  const int c = peek_ws();
  if (c < 0) return fail_at_next(SyntaxError::EofWhileParsingValue);
  if (c == 't' || c == 'f') {
    eat();
    if (!parse_ident(c == 't' ? "rue" : "alse")) return false;
    out = c == 't';
    return true;
  }
  return fail_invalid_type("a boolean");
}

bool TextReader::read_string(std::string& out) {
  const int c = peek_ws();
  if (c < 0) return fail_at_next(SyntaxError::EofWhileParsingValue);
  if (c == '"') {
    eat();
    return parse_string(out);
  }
  return fail_invalid_type("a string");
}

// Accepts any number form; expected is used just to name the wanted type when something other than
// a number is found.
bool TextReader::read_number(Number& out, std::string_view expected) {
  const int c = peek_ws();
  if (c < 0) return fail_at_next(SyntaxError::EofWhileParsingValue);
  if (c == '-' || is_digit(c)) return parse_number(out);
  return fail_invalid_type(expected);
}

bool TextReader::read_double(double& out) {
  Number n;
  if (!read_number(n, "f64")) return false;
  // Integers are accepted too and rounded to the nearest double, which may lose digits above 2^53.
  out = n.as_double();
  return true;
}

// A probe for optional values: anything but null, the end of the text included, succeeds with
// is_null false and stays unread for the next call. Once an n is seen the word must be complete,
// so "nul" fails.
bool TextReader::read_null(bool& is_null) {
  is_null = false;
  if (peek_ws() != 'n') return true;
  eat();
  if (!parse_ident("ull")) return false;
  is_null = true;
  return true;
}

// Here null is required, unlike in read_null, and any other value is a wrong type.
bool TextReader::read_unit() {
  const int c = peek_ws();
  if (c < 0) return fail_at_next(SyntaxError::EofWhileParsingValue);
  if (c == 'n') {
    eat();
    return parse_ident("ull");
  }
  return fail_invalid_type("unit");
}

}  // namespace tq::json
