#pragma once
// A JSON number as read: an integer (kept exactly, also beyond 64 bits) or a floating-point
// number. Owns every rule of a number's value: what its text reads as (with the overflow of
// integers beyond 64 bits and of floats beyond the largest double), what integer type it fits,
// and the shortest round-trip text of a double used by the writer and the messages. The reader of
// JSON text (text_reader.hpp) only finds where a number's text ends.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tq::json {

/// A number written without a decimal point and exponent is an integer; any other is a float.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Negative, BigInteger, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;   // Unsigned
  std::int64_t i = 0;    // Negative
  double f = 0.0;        // Float; for BigInteger its nearest double
  std::string digits;    // BigInteger: the text as written (sign included)

  static Number from_unsigned(std::uint64_t v) { return Number{Kind::Unsigned, v, 0, 0.0, {}}; }
  static Number from_signed(std::int64_t v) {
    return v >= 0 ? from_unsigned(static_cast<std::uint64_t>(v)) : Number{Kind::Negative, 0, v, 0.0, {}};
  }
  static Number from_double(double v) { return Number{Kind::Float, 0, 0, v, {}}; }

  bool is_integer() const { return kind != Kind::Float; }
  double as_double() const;
  /// The description in failure texts: "integer `5`", "floating point `1.5`".
  std::string describe() const;
  bool operator==(const Number& o) const;
};

/// The value of a number's text, which has JSON's form (an optional minus, the integer part
/// without leading zeros, an optional fraction and exponent): without a fraction and an exponent
/// an integer (a BigInteger beyond the 64-bit range, its nearest double beside it), else the
/// nearest double (zero, signed, for a magnitude below the smallest). None when the magnitude is
/// beyond the largest double.
std::optional<Number> number_from_text(std::string_view text);

/// Appends the shortest text that reads back as `v`: positional for 1e-5 <= |v| < 1e16 (an
/// integral value ends in ".0"), otherwise d[.ddd]e±x. NaN and infinities are "null".
void append_double(std::string& out, double v);
std::string format_double(double v);

/// Converts a read number to the integer type I, or gives the failure text naming `expected`.
template <std::integral I>
bool number_to_integer(const Number& n, I& out, std::string_view expected, std::string& error);

}  // namespace tq::json
