#include "core/json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/json/messages.hpp"

namespace tq::json {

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
  if (!etext.empty() && (etext.front() == '-' || etext.front() == '+')) etext.remove_prefix(1);
  std::from_chars(etext.data(), etext.data() + etext.size(), exp);
  if (eneg) exp = -exp;

  if (negative) out += '-';
  if (exp >= -5 && exp < 16) {
    if (exp >= 0) {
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
    out += std::to_string(std::abs(exp));
  }
}

std::string format_double(double v) {
  std::string out;
  append_double(out, v);
  return out;
}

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

template bool number_to_integer<std::int64_t>(const Number&, std::int64_t&, std::string_view, std::string&);
template bool number_to_integer<std::int32_t>(const Number&, std::int32_t&, std::string_view, std::string&);
template bool number_to_integer<std::uint64_t>(const Number&, std::uint64_t&, std::string_view, std::string&);
template bool number_to_integer<std::uint32_t>(const Number&, std::uint32_t&, std::string_view, std::string&);
template bool number_to_integer<std::uint16_t>(const Number&, std::uint16_t&, std::string_view, std::string&);
template bool number_to_integer<std::uint8_t>(const Number&, std::uint8_t&, std::string_view, std::string&);

}  // namespace tq::json
