/*
 * Turns the text of a JSON number into a Number, and a Number into a built-in integer, a double or
 * a description. number_from_text accumulates integers exactly while they fit 64 bits, keeps the
 * digits beside a nearest double beyond that, and sends text with a fraction or an exponent
 * through text_to_double. number_to_integer later narrows the stored value to the type a caller
 * wants, or fills in a failure text built from describe(). Floats in those texts go through
 * append_double, the single place that decides how a double is spelled.
 */
#include "core/json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/json/messages.hpp"

namespace tq::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The text of a number as a double (the nearest one). False when its magnitude
// is beyond the largest double; a magnitude below the smallest one gives zero.
bool text_to_double(std::string_view s, double& out) {
  // from_chars ignores the locale. It reports overflow and underflow with the same error code and
  // leaves out untouched, so the scan below has to tell the two apart and set the result itself.
  const auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  if (res.ec == std::errc()) return true;
  // Out of range: tell overflow from underflow by the decimal exponent of the first digit.
  std::size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) ++i;
  // Becomes the power of ten of the first non-zero digit: 2 for "123", and -3 for "0.001", where
  // two zeros follow the point.
  long long lead = 0;
  bool found = false;
  long long int_digits = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    if (found || s[i] != '0') {
      found = true;
      ++int_digits;
    }
  }
  lead = int_digits - 1;
  if (i < s.size() && s[i] == '.') {
    ++i;
    long long zeros = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      if (!found) {
        if (s[i] == '0') {
          ++zeros;
        } else {
          found = true;
          lead = -(zeros + 1);
        }
      }
    }
  }
  long long exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    for (; i < s.size() && is_digit(s[i]); ++i) {
      // Digits are ignored once the exponent has reached a billion, so a very long exponent can't
      // overflow exp, and its sign still decides the outcome.
      if (exp < 1'000'000'000) exp = exp * 10 + (s[i] - '0');
    }
    if (eneg) exp = -exp;
  }
  // A value that is out of range lies far from 1 in one direction, so the sign of the sum is
  // enough: 1e400 gives 0 + 400 and fails, 0.001e-400 gives -3 - 400 and becomes zero.
  if (found && lead + exp > 0) return false;
  out = negative ? -0.0 : 0.0;
  return true;
}

}  // namespace

std::optional<Number> number_from_text(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  std::size_t i = negative ? 1 : 0;
  std::uint64_t sig = 0;
  bool big = false;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently. With sig at
    // 1844674407370955161 a next digit 5 still fits and gives the largest 64-bit value, while a 6
    // sets big. The loop goes on after that, since i must still reach the end of the integer part.
    if (!big && sig > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) big = true;
    if (!big) sig = sig * 10 + digit;
  }
  if (i < text.size()) {  // a fraction or an exponent follows the integer part
    double v = 0;
    if (!text_to_double(text, v)) return std::nullopt;
    return Number::from_double(v);
  }
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (!big && !negative) return Number::from_unsigned(sig);
  // "-0" is stored as the unsigned 0 and loses its sign, whereas "-0.0" took the branch above and
  // stays a negative zero.
  if (!big && sig == 0) return Number::from_unsigned(0);
  if (!big && sig <= kMinMagnitude) {
    // The magnitude 2^63 has no positive counterpart in int64_t, so negating it after the cast
    // would overflow; it is mapped to the minimum directly.
    return Number::from_signed(sig == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(sig));
  }
  Number n;
  n.kind = Number::Kind::BigInteger;
  n.digits = std::string(text);
  // An integer too large even for a double, such as a 1 followed by 400 zeros, is refused rather
  // than kept as digits.
  if (!text_to_double(n.digits, n.f)) return std::nullopt;
  return n;
}

double Number::as_double() const {
  switch (kind) {
    case Kind::Unsigned: return static_cast<double>(u);
    case Kind::Negative: return static_cast<double>(i);
    case Kind::BigInteger:
    case Kind::Float: return f;
  }
  return f;
}

std::string Number::describe() const {
  switch (kind) {
    case Kind::Unsigned: return fmt::format("integer `{}`", u);
    case Kind::Negative: return fmt::format("integer `{}`", i);
    case Kind::BigInteger: return fmt::format("integer `{}`", digits);
    case Kind::Float: return fmt::format("floating point `{}`", format_double(f));
  }
  return {};
}

// Compares the stored form, not just the numeric value: 1 and 1.0 differ because their kinds do.
// Two NaNs count as equal, and so do 0.0 and -0.0.
bool Number::operator==(const Number& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::Unsigned: return u == o.u;
    case Kind::Negative: return i == o.i;
    case Kind::BigInteger: return digits == o.digits;
    case Kind::Float: return f == o.f || (std::isnan(f) && std::isnan(o.f));
  }
  return false;
}

void append_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  // Without a precision to_chars gives the shortest digits that read back as v, at most 17 of
  // them, so the buffer is ample. The scientific form is taken because digits and exponent are
  // easy to separate and lay out anew.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci is "[-]d[.ddd]e±xx": split it into sign, digits and the exponent of the first digit.
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view etext = sci.substr(epos + 1);
  const bool eneg = !etext.empty() && etext.front() == '-';
  // from_chars for integers accepts no leading '+', so the sign is removed first and applied
  // afterwards.
  if (!etext.empty() && (etext.front() == '-' || etext.front() == '+')) etext.remove_prefix(1);
  std::from_chars(etext.data(), etext.data() + etext.size(), exp);
  if (eneg) exp = -exp;

  if (negative) out += '-';
  if (exp >= -5 && exp < 16) {
    if (exp >= 0) {
      // 1500 arrives as digits "15" with exponent 3, so int_len is 4 and two zeros are appended:
      // "1500.0". 12.5 arrives as "125" with exponent 1 and is split after two digits.
      const auto int_len = static_cast<std::size_t>(exp) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len, std::string::npos);
      }
    } else {
      out += "0.";
      // For 0.00012 the digits are "12" and the exponent is -4, so three zeros go between the
      // point and the digits.
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    // to_string drops the padding that to_chars puts in the exponent, so 1.5e-07 is written as
    // 1.5e-7.
    out += std::to_string(std::abs(exp));
  }
}

std::string format_double(double v) {
  std::string out;
  append_double(out, v);
  return out;
}

// Leaves out untouched on failure. A float is refused for its type even when it is whole, as with
// 5.0, while an integer that doesn't fit is refused for its value.
template <std::integral I>
bool number_to_integer(const Number& n, I& out, std::string_view expected, std::string& error) {
  using L = std::numeric_limits<I>;
  switch (n.kind) {
    case Number::Kind::Float:
      error = msg::invalid_type(n.describe(), expected);
      return false;
    case Number::Kind::BigInteger:
      error = msg::invalid_value(n.describe(), expected);
      return false;
    case Number::Kind::Unsigned:
      // The limit is widened to 64 bits rather than the number narrowed, so 300 is seen to exceed
      // the 255 of uint8_t instead of wrapping to 44.
      if (n.u > static_cast<std::uint64_t>(L::max())) {
        error = msg::invalid_value(n.describe(), expected);
        return false;
      }
      out = static_cast<I>(n.u);
      return true;
    case Number::Kind::Negative:
      if constexpr (L::is_signed) {
        if (n.i >= static_cast<std::int64_t>(L::min())) {
          out = static_cast<I>(n.i);
          return true;
        }
      }
      error = msg::invalid_value(n.describe(), expected);
      return false;
  }
  return false;
}

// The template's body is visible just here, so an integer type without an instantiation in this
// list fails at link time.
template bool number_to_integer<std::int64_t>(const Number&, std::int64_t&, std::string_view, std::string&);
template bool number_to_integer<std::int32_t>(const Number&, std::int32_t&, std::string_view, std::string&);
template bool number_to_integer<std::uint64_t>(const Number&, std::uint64_t&, std::string_view, std::string&);
template bool number_to_integer<std::uint32_t>(const Number&, std::uint32_t&, std::string_view, std::string&);
template bool number_to_integer<std::uint16_t>(const Number&, std::uint16_t&, std::string_view, std::string&);
template bool number_to_integer<std::uint8_t>(const Number&, std::uint8_t&, std::string_view, std::string&);

}  // namespace tq::json
