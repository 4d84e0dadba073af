#pragma once
// The reader of JSON text: one pass over the bytes with the position of every failure. Its
// pieces (whitespace, literals, strings, numbers, array and object steps) are what the codecs of
// codec.hpp combine; a failure is kept in the reader and every step after it returns false. Of a
// number it finds where the text ends; what the text reads as is number.hpp's.
//
// Positions: the line counts from 1; the column is the number of bytes between the start of the
// line and the place where reading stopped, and at least 1 (columns count from 1). A failure
// found while looking at the next byte points at that byte; a failure found after something was
// read points at its last byte. Failures that a codec raises without a position (a missing field,
// an integer out of range) get the position at which the enclosing value ended (`fix_position`).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/messages.hpp"
#include "core/json/number.hpp"

namespace tq::json {

class Value;

/// The failure of reading JSON text: the message and where reading stopped.
struct JsonReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  /// message + " at line {} column {}"
  std::string text() const;
  bool operator==(const JsonReadError&) const = default;
};

class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  // --- bytes ---
  /// Skips whitespace; the next byte, or -1 at the end.
  int peek_ws();
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void eat() { ++pos_; }

  // --- failures ---
  bool fail_at_next(SyntaxError e);  // points at the next byte
  bool fail_here(SyntaxError e);     // points at the last byte read
  bool fail(std::string message);    // no position yet
  /// Gives a failure without a position the place where reading stands now.
  void fix_position();
  bool failed() const { return failed_; }
  JsonReadError error() const;

  /// Runs `step` (a closing step such as end_seq) after a failed value and keeps the first failure.
  template <class Step>
  bool finish(bool ok, Step step) {
    if (ok) return step();
    const Saved saved = save_error();
    step();
    restore_error(saved);
    return false;
  }

  // --- pieces ---
  /// After the first letter of a literal: the rest must follow.
  bool parse_ident(std::string_view rest);
  /// After the opening quote: reads the string up to its closing quote, escapes decoded.
  bool parse_string(std::string& out);
  /// At '-' or a digit: reads one number.
  bool parse_number(Number& out);
  /// One more level of arrays and objects (at most 127); fails at the opening byte.
  bool enter();
  void leave() { ++depth_left_; }
  /// Array steps: before each element; `has` false at the closing bracket (not eaten).
  bool next_element(bool& first, bool& has);
  bool end_seq();
  /// Object steps: the next key, `has` false at the closing brace (not eaten); then the colon.
  bool next_key(bool& first, std::string& key, bool& has);
  bool object_colon();
  bool end_map();
  /// After the top-level value: only whitespace may follow.
  bool end();

  // --- values ---
  /// Reports the value standing next as "invalid type: {found}, expected {expected}"; it reads
  /// literals, numbers and strings whole to describe them.
  bool fail_invalid_type(std::string_view expected);
  /// Reads any value and drops it.
  bool skip_value();
  /// Reads any value into `out` (a key given twice keeps its last value).
  bool read_value(Value& out);
  bool read_bool(bool& out);
  bool read_string(std::string& out);
  /// A number where `expected` names the field type in an "invalid type" text.
  bool read_number(Number& out, std::string_view expected);
  /// An integer of type I; out-of-range and float values fail like the field type `expected`.
  template <class I>
  bool read_integer(I& out, std::string_view expected);
  bool read_double(double& out);
  /// deserialize_option: true with `is_null` when the literal null stands next (it is read).
  bool read_null(bool& is_null);
  /// The content of an enumeration's one-key object form: the literal null.
  bool read_unit();

 private:
  struct Saved {
    bool failed;
    bool positioned;
    std::size_t at;
    std::string message;
  };
  Saved save_error() const { return {failed_, positioned_, error_at_, message_}; }
  void restore_error(const Saved& s) {
    failed_ = s.failed;
    positioned_ = s.positioned;
    error_at_ = s.at;
    message_ = s.message;
  }
  bool parse_escape(std::string& out);
  bool decode_hex(std::uint16_t& out);
  template <class Visitor>
  bool any_value(Visitor& v);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_left_ = 128;
  bool failed_ = false;
  bool positioned_ = false;
  std::size_t error_at_ = 0;
  std::string message_;
};

template <class I>
bool TextReader::read_integer(I& out, std::string_view expected) {
  Number n;
  if (!read_number(n, expected)) return false;
  std::string err;
  if (!number_to_integer(n, out, expected, err)) {
    fail(std::move(err));
    fix_position();
    return false;
  }
  return true;
}

}  // namespace tq::json
