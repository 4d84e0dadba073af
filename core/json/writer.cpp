/*
 * Appends JSON text to `out_` as calls arrive, with one frame in `stack_` per open array or
 * object. Value methods start with `before_value`, which separates array elements; in objects
 * `key` does that and sets `after_key_`, so the value directly follows its colon. Callers must
 * pair each begin with its end.
 */
#include "core/json/writer.hpp"

#include <charconv>

#include "core/json/number.hpp"

namespace tq::json {

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 up also pass unchanged, which keeps UTF-8 sequences whole.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  // If the last byte was escaped, `run` equals the size and this appends nothing.
  out.append(s, run, std::string_view::npos);
  out += '"';
}

void Writer::new_line() {
  out_ += '\n';
  out_.append(stack_.size() * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (!f.empty) out_ += ',';
  f.empty = false;
  if (layout_ == Layout::Pretty) new_line();
}

void Writer::null_value() {
  before_value();
  out_ += "null";
}

void Writer::bool_value(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::int_value(std::int64_t v) {
  before_value();
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion always fits.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::uint_value(std::uint64_t v) {
  before_value();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::double_value(double v) {
  before_value();
  append_double(out_, v);
}

void Writer::string_value(std::string_view s) {
  before_value();
  append_escaped(out_, s);
}

void Writer::raw_value(std::string_view json) {
  before_value();
  out_ += json;
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  stack_.push_back({});
}

void Writer::key(std::string_view k) {
  Frame& f = stack_.back();
  if (!f.empty) out_ += ',';
  f.empty = false;
  if (layout_ == Layout::Pretty) new_line();
  append_escaped(out_, k);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  // Read before the pop discards the frame. Popping before `new_line` puts the brace at the
  // parent's indent: closing the second level indents by 2 spaces, not 4. An empty object stays
  // `{}`.
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && layout_ == Layout::Pretty) new_line();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back({});
}

void Writer::end_array() {
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && layout_ == Layout::Pretty) new_line();
  out_ += ']';
}

}  // namespace tq::json
