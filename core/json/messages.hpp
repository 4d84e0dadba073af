#pragma once
// The texts of a failed read, shared by the text road and the parsed-value road: the syntax
// messages of the text reader and the builders of the value messages ("invalid type: ...").

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tq::json {

/// Malformed JSON text.
enum class SyntaxError {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  ExpectedDoubleQuote,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  LoneLeadingSurrogateInHexEscape,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
};

std::string_view syntax_message(SyntaxError e);

namespace msg {
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
/// "unknown variant `x`, expected ..." with the names in declaration order.
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
/// "the list of names" part: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

/// Descriptions of the value found, as the "invalid type" and "invalid value" texts use them.
inline constexpr std::string_view kNull = "null";
inline constexpr std::string_view kSequence = "sequence";
inline constexpr std::string_view kMap = "map";
std::string describe_bool(bool v);
/// The text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view s);
std::string describe_string(std::string_view s);
}  // namespace msg

}  // namespace tq::json
