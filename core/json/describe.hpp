#pragma once
// The description of a record or an enumeration: the one table from which the codecs of
// codec.hpp read both JSON forms, from text and from a parsed value, and write both layouts.
// How to describe a type is told in json.hpp.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tq::json {

/// Tag through which a type's description is found: `json_description(Of<T>)`, declared in the
/// namespace of T (found by argument-dependent lookup).
template <class T>
struct Of {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

/// The classes of a field.
///   Required:          key must be present; array element must be present.
///   Optional:          absent or null give none; array element must be present (null for none).
///   OptionalDefaulted: absent or null give none; the element may be left off the array's end.
///   Defaulted:         absent gives the default, null is refused; may be left off the array's end.
enum class FieldClass { Required, Optional, OptionalDefaulted, Defaulted };

/// The default of a defaulted field given without a value: the member's value-initialised value.
struct ValueInit {};

template <class Owner, class M, class D = ValueInit>
struct Field {
  using owner_type = Owner;
  using member_type = M;
  std::string_view key;
  M Owner::*member;
  FieldClass cls;
  D def{};

  constexpr bool is_required() const { return cls == FieldClass::Required; }
  constexpr bool may_leave_off() const {
    return cls == FieldClass::OptionalDefaulted || cls == FieldClass::Defaulted;
  }
  /// The member in a record.
  M& of(Owner& o) const { return o.*member; }
  const M& of(const Owner& o) const { return o.*member; }
  /// What an absent (not required) field holds: none or its default.
  void settle_absent(Owner& o) const {
    if constexpr (std::is_same_v<D, ValueInit>) {
      o.*member = M{};
    } else {
      o.*member = def;
    }
  }
};

/// A field of a sub-record held in the member `outer`, described as a field of the record itself:
/// its key stands among the record's own keys, at its place in the record's order, and the JSON
/// forms stay flat. The key, class and default are those of the sub-record's field, read as a
/// Field's are (`key`, `cls`, `def`, `member_type`); `outer` and `field` say where it is held.
template <class Owner, class Sub, class F>
struct FlatField {
  using owner_type = Owner;
  using member_type = typename F::member_type;
  std::string_view key;
  FieldClass cls;
  std::remove_cvref_t<decltype(std::declval<F>().def)> def;
  Sub Owner::*outer;
  F field;

  constexpr bool is_required() const { return field.is_required(); }
  constexpr bool may_leave_off() const { return field.may_leave_off(); }
  member_type& of(Owner& o) const { return field.of(o.*outer); }
  const member_type& of(const Owner& o) const { return field.of(o.*outer); }
  void settle_absent(Owner& o) const { field.settle_absent(o.*outer); }
};

template <class O, class M>
constexpr Field<O, M> required(std::string_view key, M O::*member) {
  return {key, member, FieldClass::Required};
}
template <class O, class M>
constexpr Field<O, M> optional(std::string_view key, M O::*member) {
  static_assert(IsOptional<M>::value, "an optional field is a std::optional member");
  return {key, member, FieldClass::Optional};
}
template <class O, class M>
constexpr Field<O, M> optional_defaulted(std::string_view key, M O::*member) {
  static_assert(IsOptional<M>::value, "an optional field is a std::optional member");
  return {key, member, FieldClass::OptionalDefaulted};
}
template <class O, class M>
constexpr Field<O, M> defaulted(std::string_view key, M O::*member) {
  return {key, member, FieldClass::Defaulted};
}
template <class O, class M, class D>
constexpr Field<O, M, D> defaulted(std::string_view key, M O::*member, D value) {
  return {key, member, FieldClass::Defaulted, value};
}

/// The field `field` of the sub-record in `outer`, as a field of the record holding it:
///   within(&ExportRequest::decorations, defaulted("marks", &SheetDecorations::marks))
template <class O, class S, class F>
constexpr FlatField<O, S, F> within(S O::*outer, F field) {
  static_assert(std::is_same_v<typename F::owner_type, S>, "a field of the sub-record held in the member");
  return {field.key, field.cls, field.def, outer, field};
}

/// Several fields given at one place of a record's list (what `embedded` gives).
template <class... F>
struct FieldGroup {
  std::tuple<F...> fields;
};

/// A record: its name (in "struct {name}") and its fields in declaration order.
template <class T, class... F>
struct RecordDesc {
  using record_type = T;
  static constexpr std::size_t size = sizeof...(F);
  std::string_view name;
  std::tuple<F...> fields;

  /// "struct RectUm"
  std::string expecting() const { return "struct " + std::string(name); }
  /// "struct RectUm with 4 elements"
  std::string positional() const {
    return expecting() + " with " + std::to_string(size) + (size == 1 ? " element" : " elements");
  }
};

namespace describe_detail {

template <class F>
constexpr std::tuple<F> as_fields(const F& field) {
  return {field};
}
template <class... F>
constexpr std::tuple<F...> as_fields(const FieldGroup<F...>& group) {
  return group.fields;
}

template <class T, class Tuple>
struct RecordOf;
template <class T, class... F>
struct RecordOf<T, std::tuple<F...>> {
  static_assert((std::is_same_v<typename F::owner_type, T> && ...), "fields of another record");
  using type = RecordDesc<T, F...>;
};

}  // namespace describe_detail

/// The fields are fields, or groups of them (`embedded`) that stand in their place.
template <class T, class... A>
constexpr auto record(std::string_view name, A... fields) {
  auto all = std::tuple_cat(describe_detail::as_fields(fields)...);
  return typename describe_detail::RecordOf<T, decltype(all)>::type{name, all};
}

/// An enumeration: its values with their names, in declaration order.
template <class E, std::size_t N>
struct EnumDesc {
  using enum_type = E;
  std::array<E, N> values;
  std::array<std::string_view, N> names;

  const std::string_view* name_of(E v) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (values[i] == v) return &names[i];
    }
    return nullptr;
  }
  const E* value_of(std::string_view name) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name) return &values[i];
    }
    return nullptr;
  }
};

template <class E, std::size_t N>
constexpr EnumDesc<E, N> enumeration(const std::pair<E, std::string_view> (&entries)[N]) {
  EnumDesc<E, N> d{};
  for (std::size_t i = 0; i < N; ++i) {
    d.values[i] = entries[i].first;
    d.names[i] = entries[i].second;
  }
  return d;
}

template <class D>
struct IsRecordDesc : std::false_type {};
template <class T, class... F>
struct IsRecordDesc<RecordDesc<T, F...>> : std::true_type {};
template <class D>
struct IsEnumDesc : std::false_type {};
template <class E, std::size_t N>
struct IsEnumDesc<EnumDesc<E, N>> : std::true_type {};

template <class T>
concept Described = requires { json_description(Of<T>{}); };

template <class T>
concept DescribedRecord = Described<T> && IsRecordDesc<decltype(json_description(Of<T>{}))>::value;

template <class T>
concept DescribedEnum = Described<T> && IsEnumDesc<decltype(json_description(Of<T>{}))>::value;

/// The description of T, made once.
template <Described T>
inline constexpr auto description_of = json_description(Of<T>{});

/// Every field of the described sub-record held in `outer`, in its description's order, each as
/// `within` gives it: the sub-record's one description gives its keys, classes and defaults to
/// every record that embeds it, and their JSON forms stay flat.
///   embedded(&AppSettings::rates)
template <class O, DescribedRecord S>
constexpr auto embedded(S O::*outer) {
  return std::apply(
      [outer](const auto&... field) { return FieldGroup<decltype(within(outer, field))...>{{within(outer, field)...}}; },
      description_of<S>.fields);
}

/// Calls fn(field) for the field at `index` of a description's tuple.
template <class Tuple, class Fn>
constexpr void with_field(const Tuple& fields, std::size_t index, Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((I == index ? (fn(std::get<I>(fields)), void()) : void()), ...);
  }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

/// The position of `key` among a description's fields, or -1.
template <class Tuple>
constexpr int field_index(const Tuple& fields, std::string_view key) {
  int found = -1;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((found < 0 && std::get<I>(fields).key == key ? (found = static_cast<int>(I)) : 0), ...);
  }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
  return found;
}

}  // namespace tq::json
