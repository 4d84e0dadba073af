#pragma once
// Records that are one of several kinds: a `std::variant` member described as untagged (the
// kinds are told apart by their content, tried in order) or as internally tagged (a tag key
// names the kind, written first, followed by the kind's own members). Describe the record that
// holds the variant, in its namespace:
//
//   struct PhysicalFallback { std::variant<Dpi, WidthMm> value; };
//   constexpr auto json_description(tq::json::Of<PhysicalFallback>) {
//     return tq::json::untagged<PhysicalFallback>("PhysicalFallback", &PhysicalFallback::value);
//   }
//
//   struct ImportOutcome { std::variant<ImportOk, ImportNeedsDpi, ImportFailed> value; };
//   constexpr auto json_description(tq::json::Of<ImportOutcome>) {
//     return tq::json::tagged<ImportOutcome>("ImportOutcome", "kind", &ImportOutcome::value,
//                                           {"ok", "needsDpi", "error"});   // one name per kind
//   }
//
// Untagged: each kind is tried on the whole value in declaration order and the first that reads
// wins; a kind that is a record is tried only on an object (its keys tell the kinds apart, so an
// array never matches); when none reads: "data did not match any variant of untagged enum {name}".
// Written as the kind's own form.
//
// Tagged: every kind is a described record. The value must be an object ("invalid type: {},
// expected internally tagged enum {name}"); its tag key must be there ("missing field `kind`")
// and hold one of the names ("unknown variant ..."); the object's other keys are read as that
// kind's record (the tag is a key the record does not have). Written as one object: the tag with
// the kind's name first, then the kind's members in declaration order.
//
// Both kinds of variant are read from a parsed value; from JSON text the value is parsed first,
// so a failure inside it gets the position where the value ends.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json/codec.hpp"

namespace tq::json {

template <class T, class V>
struct UntaggedDesc {
  using record_type = T;
  std::string_view name;
  V T::*member;
};

template <class T, class V, std::size_t N>
struct TaggedDesc {
  using record_type = T;
  std::string_view name;
  std::string_view tag;
  V T::*member;
  std::array<std::string_view, N> kinds;
};

template <class T, class... K>
constexpr UntaggedDesc<T, std::variant<K...>> untagged(std::string_view name, std::variant<K...> T::*member) {
  return {name, member};
}

template <class T, class... K>
constexpr TaggedDesc<T, std::variant<K...>, sizeof...(K)> tagged(
    std::string_view name, std::string_view tag, std::variant<K...> T::*member,
    const std::string_view (&kinds)[sizeof...(K)]) {
  TaggedDesc<T, std::variant<K...>, sizeof...(K)> d{name, tag, member, {}};
  for (std::size_t i = 0; i < sizeof...(K); ++i) d.kinds[i] = kinds[i];
  return d;
}

template <class D>
struct IsUntaggedDesc : std::false_type {};
template <class T, class V>
struct IsUntaggedDesc<UntaggedDesc<T, V>> : std::true_type {};
template <class D>
struct IsTaggedDesc : std::false_type {};
template <class T, class V, std::size_t N>
struct IsTaggedDesc<TaggedDesc<T, V, N>> : std::true_type {};

template <class T>
concept DescribedUntagged = Described<T> && IsUntaggedDesc<decltype(json_description(Of<T>{}))>::value;
template <class T>
concept DescribedTagged = Described<T> && IsTaggedDesc<decltype(json_description(Of<T>{}))>::value;

/// Calls fn(std::in_place_index<I>) for the alternative at `index` of a variant type.
template <class V, class Fn>
constexpr void with_alternative(std::size_t index, Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((I == index ? (fn(std::integral_constant<std::size_t, I>{}), void()) : void()), ...);
  }(std::make_index_sequence<std::variant_size_v<V>>{});
}

template <DescribedUntagged T>
struct Codec<T> {
  static constexpr const auto& desc() { return description_of<T>; }
  using V = std::remove_cvref_t<decltype(std::declval<T&>().*(desc().member))>;

  static std::string expecting() { return "untagged enum " + std::string(desc().name); }
  static bool read(TextReader& r, T& out) { return read_via_value(r, out); }

  static bool read(const Value& v, T& out, std::string& error) {
    bool matched = false;
    for (std::size_t i = 0; i < std::variant_size_v<V> && !matched; ++i) {
      with_alternative<V>(i, [&](auto index) {
        using K = std::variant_alternative_t<decltype(index)::value, V>;
        if constexpr (DescribedRecord<K>) {
          if (v.as_object() == nullptr) return;
        }
        K kind{};
        std::string ignored;
        if (Codec<K>::read(v, kind, ignored)) {
          out.*(desc().member) = V(std::in_place_index<decltype(index)::value>, std::move(kind));
          matched = true;
        }
      });
    }
    if (!matched) error = "data did not match any variant of untagged enum " + std::string(desc().name);
    return matched;
  }

  static void write(Writer& w, const T& v) {
    std::visit([&](const auto& kind) { Codec<std::remove_cvref_t<decltype(kind)>>::write(w, kind); },
               v.*(desc().member));
  }
};

template <DescribedTagged T>
struct Codec<T> {
  static constexpr const auto& desc() { return description_of<T>; }
  using V = std::remove_cvref_t<decltype(std::declval<T&>().*(desc().member))>;

  static std::string expecting() { return "internally tagged enum " + std::string(desc().name); }
  static bool read(TextReader& r, T& out) { return read_via_value(r, out); }

  static bool read(const Value& v, T& out, std::string& error) {
    const Object* o = v.as_object();
    if (o == nullptr) {
      error = msg::invalid_type(v.describe(), expecting());
      return false;
    }
    const Value* tag = v.find(desc().tag);
    if (tag == nullptr) {
      error = msg::missing_field(desc().tag);
      return false;
    }
    const std::string* name = tag->as_string();
    if (name == nullptr) {
      error = msg::invalid_type(tag->describe(), "variant identifier");
      return false;
    }
    const auto& kinds = desc().kinds;
    std::size_t index = kinds.size();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      if (kinds[i] == *name) index = i;
    }
    if (index == kinds.size()) {
      error = msg::unknown_variant(*name, std::span<const std::string_view>(kinds));
      return false;
    }
    bool ok = false;
    with_alternative<V>(index, [&](auto i) {
      using K = std::variant_alternative_t<decltype(i)::value, V>;
      K kind{};
      ok = Codec<K>::read(v, kind, error);
      if (ok) out.*(desc().member) = V(std::in_place_index<decltype(i)::value>, std::move(kind));
    });
    return ok;
  }

  static void write(Writer& w, const T& v) {
    const V& value = v.*(desc().member);
    w.begin_object();
    w.key(desc().tag);
    w.string_value(desc().kinds[value.index()]);
    std::visit([&](const auto& kind) { Codec<std::remove_cvref_t<decltype(kind)>>::write_fields(w, kind); }, value);
    w.end_object();
  }

 private:
  template <class... K>
  static constexpr bool all_records(std::variant<K...>*) {
    return (DescribedRecord<K> && ...);
  }
  static_assert(all_records(static_cast<V*>(nullptr)), "every kind of a tagged variant is a described record");
};

}  // namespace tq::json
