/*
 * Finds, names and writes parsed values, and parses text into them. `describe` and `write` each
 * test the alternatives in turn, so a new alternative in Value needs a branch in both; `write`
 * recurses through arrays and objects to drive a Writer.
 */
#include "core/json/value.hpp"

#include "core/json/messages.hpp"

namespace tq::json {

// The result points into this value's own map, so it is valid only while that member exists.
const Value* Value::find(std::string_view key) const {
  const Object* obj = as_object();
  if (obj == nullptr) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &it->second;
}

std::string Value::describe() const {
  if (is_null()) return std::string(msg::kNull);
  if (const bool* b = as_bool()) return msg::describe_bool(*b);
  if (const Number* n = as_number()) return n->describe();
  if (const std::string* s = as_string()) return msg::describe_string(*s);
  if (as_array() != nullptr) return std::string(msg::kSequence);
  // Reached by elimination: whatever no test above caught is called a map.
  return std::string(msg::kMap);
}

}  // namespace tq::json

#include "core/json/codec.hpp"
#include "core/json/json.hpp"

namespace tq::json {

void Codec<Value>::write(Writer& w, const Value& v) {
  if (v.is_null()) {
    w.null_value();
  } else if (const bool* b = v.as_bool()) {
    w.bool_value(*b);
  } else if (const Number* n = v.as_number()) {
    switch (n->kind) {
      case Number::Kind::Unsigned: w.uint_value(n->u); break;
      case Number::Kind::Negative: w.int_value(n->i); break;
      // The digits go out unquoted and unescaped, so they must already be valid JSON number text.
      case Number::Kind::BigInteger: w.raw_value(n->digits); break;
      case Number::Kind::Float: w.double_value(n->f); break;
    }
  } else if (const std::string* s = v.as_string()) {
    w.string_value(*s);
  } else if (const Array* a = v.as_array()) {
    w.begin_array();
    for (const Value& item : *a) write(w, item);
    w.end_array();
  } else if (const Object* o = v.as_object()) {
    w.begin_object();
    for (const auto& [k, item] : *o) {
      w.key(k);
      write(w, item);
    }
    w.end_object();
  }
}

std::expected<Value, JsonReadError> parse(std::string_view text) { return from_text<Value>(text); }

}  // namespace tq::json
