#pragma once
// The shape of a type's JSON form, itself written as JSON: what the codecs of codec.hpp and
// variant.hpp read and write for the type, told from the same descriptions. For tools that write
// the types of another language (the page's command client); nothing reads or checks a value by it.
//
// A shape is an object with a "kind":
//   {"kind":"integer","name":"u32"}  {"kind":"number"}  {"kind":"bool"}  {"kind":"string"}
//   {"kind":"any"}                   any JSON value (Value)
//   {"kind":"optional","of":S}       S, or null for none
//   {"kind":"array","of":S}          {"kind":"tuple","of":[S,...]}
//   {"kind":"map","key":"string"|"integer","of":S}
//   {"kind":"enum","names":["fast",...]}          written as one of the names
//   {"kind":"ref","name":"RectUm"}   a described record or variant, whose shape the table holds:
//     {"kind":"record","fields":[{"key":"x","class":"required","of":S},...]}   in field order;
//        class: required, optional, optionalDefaulted or defaulted (describe.hpp)
//     {"kind":"untagged","of":[S,...]}                 the kinds in the order they are tried
//     {"kind":"tagged","tag":"kind","kinds":[{"name":"ok","of":{"kind":"ref",...}},...]}

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/describe.hpp"
#include "core/json/value.hpp"
#include "core/json/variant.hpp"
#include "core/json/writer.hpp"

namespace tq::json {

/// The named shapes met while writing shapes: each described record or variant once, by the name
/// of its description. Two different types under one name are a conflict (a reader of the table
/// could not tell them apart).
struct ShapeTable {
  std::map<std::string, std::string, std::less<>> shapes;  // name -> compact shape
  std::vector<std::string> conflicts;                      // names given to two types

  /// The table as one JSON object, names in byte order.
  void write(Writer& w) const {
    w.begin_object();
    for (const auto& [name, shape] : shapes) {
      w.key(name);
      w.raw_value(shape);
    }
    w.end_object();
  }

  /// Notes `name` for the type `type`; true when its shape is still to be written.
  bool claim(std::string_view name, const std::type_info& type) {
    auto [it, fresh] = owners_.try_emplace(std::string(name), &type);
    if (!fresh && *it->second != type) conflicts.push_back(std::string(name));
    return fresh;
  }

 private:
  std::map<std::string, const std::type_info*, std::less<>> owners_;
};

template <class T>
void write_shape(Writer& w, ShapeTable& table);

namespace shape_detail {

inline std::string_view class_name(FieldClass c) {
  switch (c) {
    case FieldClass::Required: return "required";
    case FieldClass::Optional: return "optional";
    case FieldClass::OptionalDefaulted: return "optionalDefaulted";
    case FieldClass::Defaulted: return "defaulted";
  }
  return "required";
}

inline void simple(Writer& w, std::string_view kind) {
  w.begin_object();
  w.key("kind");
  w.string_value(kind);
  w.end_object();
}

template <class T>
void of(Writer& w, std::string_view kind, ShapeTable& table) {
  w.begin_object();
  w.key("kind");
  w.string_value(kind);
  w.key("of");
  write_shape<T>(w, table);
  w.end_object();
}

template <class... T>
void list_of(Writer& w, std::string_view kind, ShapeTable& table) {
  w.begin_object();
  w.key("kind");
  w.string_value(kind);
  w.key("of");
  w.begin_array();
  (write_shape<T>(w, table), ...);
  w.end_array();
  w.end_object();
}

template <std::size_t, class T>
using Repeat = T;

template <class T, std::size_t... I>
void array_of(Writer& w, ShapeTable& table, std::index_sequence<I...>) {
  list_of<Repeat<I, T>...>(w, "tuple", table);
}

inline void write_ref(Writer& w, std::string_view name) {
  w.begin_object();
  w.key("kind");
  w.string_value("ref");
  w.key("name");
  w.string_value(name);
  w.end_object();
}

/// The shape of a described record, variant or tagged variant, into the table under its name.
template <class T>
void write_named(Writer& w, ShapeTable& table) {
  const auto& desc = description_of<T>;
  write_ref(w, desc.name);
  if (!table.claim(desc.name, typeid(T))) return;
  Writer own(Layout::Compact);
  own.begin_object();
  own.key("kind");
  if constexpr (DescribedRecord<T>) {
    own.string_value("record");
    own.key("fields");
    own.begin_array();
    std::apply(
        [&](const auto&... f) {
          auto field = [&](const auto& one) {
            using M = typename std::remove_cvref_t<decltype(one)>::member_type;
            own.begin_object();
            own.key("key");
            own.string_value(one.key);
            own.key("class");
            own.string_value(class_name(one.cls));
            own.key("of");
            write_shape<M>(own, table);
            own.end_object();
          };
          (void)field;  // no fields: never called
          (field(f), ...);
        },
        desc.fields);
    own.end_array();
  } else {
    using V = std::remove_cvref_t<decltype(std::declval<T&>().*(desc.member))>;
    if constexpr (DescribedUntagged<T>) {
      own.string_value("untagged");
      own.key("of");
      own.begin_array();
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (write_shape<std::variant_alternative_t<I, V>>(own, table), ...);
      }(std::make_index_sequence<std::variant_size_v<V>>{});
      own.end_array();
    } else {
      own.string_value("tagged");
      own.key("tag");
      own.string_value(desc.tag);
      own.key("kinds");
      own.begin_array();
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto kind = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
          own.begin_object();
          own.key("name");
          own.string_value(desc.kinds[K]);
          own.key("of");
          write_shape<std::variant_alternative_t<K, V>>(own, table);
          own.end_object();
        };
        (kind(std::integral_constant<std::size_t, I>{}), ...);
      }(std::make_index_sequence<std::variant_size_v<V>>{});
      own.end_array();
    }
  }
  own.end_object();
  table.shapes.insert_or_assign(std::string(desc.name), own.take());
}

template <class T>
struct Shape;

template <class I>
  requires std::is_integral_v<I> && (!std::is_same_v<I, bool>)
struct Shape<I> {
  static void write(Writer& w, ShapeTable&) {
    w.begin_object();
    w.key("kind");
    w.string_value("integer");
    w.key("name");
    w.string_value(IntegerName<I>::text);
    w.end_object();
  }
};
template <>
struct Shape<bool> {
  static void write(Writer& w, ShapeTable&) { simple(w, "bool"); }
};
template <>
struct Shape<double> {
  static void write(Writer& w, ShapeTable&) { simple(w, "number"); }
};
template <>
struct Shape<std::string> {
  static void write(Writer& w, ShapeTable&) { simple(w, "string"); }
};
template <>
struct Shape<Value> {
  static void write(Writer& w, ShapeTable&) { simple(w, "any"); }
};
template <class T>
struct Shape<std::optional<T>> {
  static void write(Writer& w, ShapeTable& table) { of<T>(w, "optional", table); }
};
template <class T>
struct Shape<std::vector<T>> {
  static void write(Writer& w, ShapeTable& table) { of<T>(w, "array", table); }
};
template <class... T>
struct Shape<std::tuple<T...>> {
  static void write(Writer& w, ShapeTable& table) { list_of<T...>(w, "tuple", table); }
};
template <class T, std::size_t N>
struct Shape<std::array<T, N>> {
  static void write(Writer& w, ShapeTable& table) { array_of<T>(w, table, std::make_index_sequence<N>{}); }
};
template <class K, class V>
struct Shape<std::map<K, V>> {
  static_assert(std::is_same_v<K, std::string> || std::is_integral_v<K>, "a map is keyed by text or by an integer");
  static void write(Writer& w, ShapeTable& table) {
    w.begin_object();
    w.key("kind");
    w.string_value("map");
    w.key("key");
    w.string_value(std::is_same_v<K, std::string> ? "string" : "integer");
    w.key("of");
    write_shape<V>(w, table);
    w.end_object();
  }
};
template <DescribedEnum E>
struct Shape<E> {
  static void write(Writer& w, ShapeTable&) {
    w.begin_object();
    w.key("kind");
    w.string_value("enum");
    w.key("names");
    w.begin_array();
    for (std::string_view name : description_of<E>.names) w.string_value(name);
    w.end_array();
    w.end_object();
  }
};
template <class T>
  requires DescribedRecord<T> || DescribedUntagged<T> || DescribedTagged<T>
struct Shape<T> {
  static void write(Writer& w, ShapeTable& table) { write_named<T>(w, table); }
};

}  // namespace shape_detail

/// Writes the shape of T; the records and variants it names go into `table`. A type with no codec
/// of its own kind does not compile.
template <class T>
void write_shape(Writer& w, ShapeTable& table) {
  shape_detail::Shape<T>::write(w, table);
}

}  // namespace tq::json
