#pragma once
// The JSON writer: appends to one growing text, compact (no whitespace) or indented (two spaces
// per level, ": " between key and value, no line feed at the end). Writing cannot fail.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tq::json {

enum class Layout { Compact, Pretty };

class Writer {
 public:
  /// `sorted_keys`: records write their keys in ascending byte order instead of field order.
  explicit Writer(Layout layout = Layout::Compact, bool sorted_keys = false)
      : layout_(layout), sorted_keys_(sorted_keys) {}

  bool sorted_keys() const { return sorted_keys_; }

  void null_value();
  void bool_value(bool v);
  void int_value(std::int64_t v);
  void uint_value(std::uint64_t v);
  /// Shortest round-trip text; NaN and infinities as null.
  void double_value(double v);
  void string_value(std::string_view s);
  /// A value already in JSON form (for example the digits of a very large integer).
  void raw_value(std::string_view json);

  void begin_object();
  /// The key of the next member: "," before every member but the first.
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Frame {
    bool empty = true;
  };
  void before_value();
  void new_line();

  Layout layout_;
  bool sorted_keys_;
  bool after_key_ = false;
  std::vector<Frame> stack_;
  std::string out_;
};

/// Appends `s` as a JSON string: only the quote, the backslash and U+0000..U+001F are escaped.
void append_escaped(std::string& out, std::string_view s);

}  // namespace tq::json
