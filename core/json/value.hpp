#pragma once
// The parsed JSON value: what command arguments arrive as. Objects keep one value per key (a key
// given twice keeps its last value) and are visited in ascending byte order of their keys.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/number.hpp"

namespace tq::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : data_(v) {}
  Value(Number v) : data_(std::move(v)) {}
  Value(std::int64_t v) : data_(Number::from_signed(v)) {}
  Value(int v) : data_(Number::from_signed(v)) {}
  Value(std::uint64_t v) : data_(Number::from_unsigned(v)) {}
  Value(double v) : data_(Number::from_double(v)) {}
  Value(std::string v) : data_(std::move(v)) {}
  Value(std::string_view v) : data_(std::string(v)) {}
  Value(const char* v) : data_(std::string(v)) {}
  Value(Array v) : data_(std::move(v)) {}
  Value(Object v) : data_(std::move(v)) {}

  bool is_null() const { return std::holds_alternative<std::monostate>(data_); }
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  const Number* as_number() const { return std::get_if<Number>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }
  Array* as_array() { return std::get_if<Array>(&data_); }
  Object* as_object() { return std::get_if<Object>(&data_); }

  /// The member `key` of an object, or nullptr (also when this is no object).
  const Value* find(std::string_view key) const;

  /// The description of this value in failure texts ("null", "integer `5`", "map", ...).
  std::string describe() const;

  bool operator==(const Value&) const = default;

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

}  // namespace tq::json
