/*
 * Builds the wording of failed JSON reads, without any position. Syntax errors map to views of
 * string literals, which stay valid for the whole run, while the builders in msg return new
 * strings that join what was found with what was expected. A caller first describes the found
 * value, for instance with describe_string, and passes the result to invalid_type or
 * invalid_value. Line and column are joined on by JsonReadError::text, so the same wording also
 * suits a value that has no position.
 */
#include "core/json/messages.hpp"

#include <fmt/format.h>

namespace tq::json {

std::string_view syntax_message(SyntaxError e) {
  switch (e) {
    case SyntaxError::EofWhileParsingList: return "EOF while parsing a list";
    case SyntaxError::EofWhileParsingObject: return "EOF while parsing an object";
    case SyntaxError::EofWhileParsingString: return "EOF while parsing a string";
    case SyntaxError::EofWhileParsingValue: return "EOF while parsing a value";
    case SyntaxError::ExpectedColon: return "expected `:`";
    case SyntaxError::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case SyntaxError::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case SyntaxError::ExpectedSomeIdent: return "expected ident";
    case SyntaxError::ExpectedSomeValue: return "expected value";
    case SyntaxError::ExpectedDoubleQuote: return "expected `\"`";
    case SyntaxError::InvalidEscape: return "invalid escape";
    case SyntaxError::InvalidNumber: return "invalid number";
    case SyntaxError::NumberOutOfRange: return "number out of range";
    case SyntaxError::InvalidUnicodeCodePoint: return "invalid unicode code point";
    case SyntaxError::ControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case SyntaxError::KeyMustBeAString: return "key must be a string";
    case SyntaxError::LoneLeadingSurrogateInHexEscape: return "lone leading surrogate in hex escape";
    case SyntaxError::TrailingComma: return "trailing comma";
    case SyntaxError::TrailingCharacters: return "trailing characters";
    case SyntaxError::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case SyntaxError::RecursionLimitExceeded: return "recursion limit exceeded";
  }
  // Reached just for a value that is no listed enumerator, such as one cast from an integer. The
  // switch has no default, so a compiler can warn when a new enumerator lacks its text.
  return "expected value";
}

namespace msg {

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string expected_names(std::span<const std::string_view> names) {
  switch (names.size()) {
    // An empty list still gives a complete phrase, so unknown_variant can pass its names on
    // without checking them.
    case 0: return "there are no variants";
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: break;
  }
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return fmt::format("unknown variant `{}`, expected {}", name, expected_names(names));
}

std::string describe_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  // Read as unsigned, since a signed char of 0x80 or above would be negative and pass the test for
  // values below 0x20. Such bytes are copied as they are, which keeps multi-byte UTF-8 sequences
  // whole.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string describe_string(std::string_view s) { return "string " + debug_quoted(s); }

}  // namespace msg
}  // namespace tq::json
