/*
 * Converts C++ values to and from JSON by picking a reader and a writer for each type at compile
 * time. Containers and records call the codec of their element or member type, so a nested type is
 * handled by recursion and one TextReader or Writer is passed all the way down. On the text road,
 * lists, maps, fixed-length arrays and records keep one order: peek at the opening character,
 * enter, eat it, read the contents, leave, finish with the closing step, and call fix_position on
 * failure. The value road walks a tree that is already parsed and reports through an error string
 * instead. A failed read can leave the target partly filled, so its contents count only when the
 * result is true.
 */
#pragma once
// Codecs: how each kind of type is read from JSON text, read from a parsed Value and written.
// `Codec<T>` has four static members:
//   std::string expecting();                                  // "i64", "a string", "struct X"
//   bool read(TextReader&, T&);                               // false: the failure is in the reader
//   bool read(const Value&, T&, std::string& error);          // false: `error` holds the text
//   void write(Writer&, const T&);
// Numbers, flags, texts, std::optional, std::vector, std::map keyed by text and Value have codecs
// here, and so do std::tuple and std::array (fixed-length arrays); described records and
// enumerations (describe.hpp) get theirs from their description. A new kind of type (a tagged or
// an untagged variant) is one more specialisation of Codec: read_via_value gives a value-road
// reader its text road, and Codec<Record>::write_fields writes a record's members into an object
// that the specialisation opened itself (for a kind tag written first).

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/json/describe.hpp"
#include "core/json/messages.hpp"
#include "core/json/number.hpp"
#include "core/json/text_reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace tq::json {

// Only declared, never defined here, so using a type without a specialisation stops the build
// instead of failing at run time.
template <class T>
struct Codec;

// ---------------------------------------------------------------- integers

template <class I>
struct IntegerName;
// These names serve twice: their presence selects the integer codec below, and their text is what
// error messages show as the expected type.
template <> struct IntegerName<std::int64_t> { static constexpr std::string_view text = "i64"; };
template <> struct IntegerName<std::int32_t> { static constexpr std::string_view text = "i32"; };
template <> struct IntegerName<std::uint64_t> { static constexpr std::string_view text = "u64"; };
template <> struct IntegerName<std::uint32_t> { static constexpr std::string_view text = "u32"; };
template <> struct IntegerName<std::uint16_t> { static constexpr std::string_view text = "u16"; };
template <> struct IntegerName<std::uint8_t> { static constexpr std::string_view text = "u8"; };

// Matches just the types with an IntegerName entry: the primary template is incomplete, so asking
// for its text makes the constraint false. To support another integer type, add an entry above;
// the codec itself needs no change.
template <class I>
  requires requires { IntegerName<I>::text; }
struct Codec<I> {
  static std::string expecting() { return std::string(IntegerName<I>::text); }
  static bool read(TextReader& r, I& out) { return r.read_integer(out, IntegerName<I>::text); }
  static bool read(const Value& v, I& out, std::string& error) {
    if (const Number* n = v.as_number()) return number_to_integer(*n, out, IntegerName<I>::text, error);
    error = msg::invalid_type(v.describe(), IntegerName<I>::text);
    return false;
  }
  static void write(Writer& w, const I& v) {
    if constexpr (std::is_signed_v<I>) {
      w.int_value(v);
    } else {
      w.uint_value(v);
    }
  }
};

// ---------------------------------------------------------------- f64, flag, text

template <>
struct Codec<double> {
  static std::string expecting() { return "f64"; }
  static bool read(TextReader& r, double& out) { return r.read_double(out); }
  static bool read(const Value& v, double& out, std::string& error) {
    if (const Number* n = v.as_number()) {
      // Once the value is known to be a number this cannot fail, unlike the integer codec, whose
      // conversion has its own result.
      out = n->as_double();
      return true;
    }
    error = msg::invalid_type(v.describe(), "f64");
    return false;
  }
  static void write(Writer& w, const double& v) { w.double_value(v); }
};

template <>
struct Codec<bool> {
  static std::string expecting() { return "a boolean"; }
  static bool read(TextReader& r, bool& out) { return r.read_bool(out); }
  static bool read(const Value& v, bool& out, std::string& error) {
    if (const bool* b = v.as_bool()) {
      out = *b;
      return true;
    }
    error = msg::invalid_type(v.describe(), "a boolean");
    return false;
  }
  static void write(Writer& w, const bool& v) { w.bool_value(v); }
};

template <>
struct Codec<std::string> {
  static std::string expecting() { return "a string"; }
  static bool read(TextReader& r, std::string& out) { return r.read_string(out); }
  static bool read(const Value& v, std::string& out, std::string& error) {
    if (const std::string* s = v.as_string()) {
      out = *s;
      return true;
    }
    error = msg::invalid_type(v.describe(), "a string");
    return false;
  }
  static void write(Writer& w, const std::string& v) { w.string_value(v); }
};

// ---------------------------------------------------------------- optional, list, map, Value

template <class T>
struct Codec<std::optional<T>> {
  // An optional gives the expectation of its content, so a wrong type inside an optional integer
  // is reported as expecting i64, with no mention that null would do as well.
  static std::string expecting() { return Codec<T>::expecting(); }
  static bool read(TextReader& r, std::optional<T>& out) {
    bool is_null = false;
    // There are two results to tell apart: the return value says whether reading went well, and
    // is_null says whether a null was there. When it was not, the same reader goes on to the codec
    // of T.
    if (!r.read_null(is_null)) return false;
    if (is_null) {
      out.reset();
      return true;
    }
    // The content is created first and then read in place, so after a failed read the optional is
    // engaged and holds a half-read value. With a nested optional, null is caught by the outer
    // level, which becomes none.
    return Codec<T>::read(r, out.emplace());
  }
  static bool read(const Value& v, std::optional<T>& out, std::string& error) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return Codec<T>::read(v, out.emplace(), error);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null_value();
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expecting() { return "a sequence"; }
  static bool read(TextReader& r, std::vector<T>& out) {
    out.clear();
    const int c = r.peek_ws();
    // A negative result from peek_ws means that the text has ended, which is reported as a syntax
    // error; another character than the bracket is a type error instead.
    if (c < 0) return r.fail_at_next(SyntaxError::EofWhileParsingValue);
    if (c != '[') return r.fail_invalid_type("a sequence");
    // A refused enter returns at once, without leave. From here on, every path must reach the
    // leave below, which is why the loop breaks on failure instead of returning.
    if (!r.enter()) return false;
    r.eat();
    bool ok = true;
    bool first = true;
    while (true) {
      bool has = false;
      // The return value tells failure from success, and has tells another element from the end of
      // the array. The loop itself does not change first, so next_element has to keep it up to
      // date.
      if (!r.next_element(first, has)) {
        ok = false;
        break;
      }
      if (!has) break;
      // The element is appended before it is read, so after a failure the vector still ends with
      // the element that could not be read.
      if (!Codec<T>::read(r, out.emplace_back())) {
        ok = false;
        break;
      }
    }
    r.leave();
    // The outcome so far goes into finish together with the step that closes the array, so the
    // closing is tied to the same result as the elements. fix_position comes last, once the
    // failure to be reported is settled.
    ok = r.finish(ok, [&] { return r.end_seq(); });
    if (!ok) r.fix_position();
    return ok;
  }
  static bool read(const Value& v, std::vector<T>& out, std::string& error) {
    const Array* a = v.as_array();
    if (a == nullptr) {
      error = msg::invalid_type(v.describe(), "a sequence");
      return false;
    }
    out.clear();
    out.reserve(a->size());
    for (const Value& item : *a) {
      // Stops at the first bad element, and error keeps the text that the element's codec wrote;
      // no index is added to it.
      if (!Codec<T>::read(item, out.emplace_back(), error)) return false;
    }
    return true;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
};

/// A map keyed by text (for example by item id); written with its keys in ascending byte order.
template <class V>
struct Codec<std::map<std::string, V>> {
  static std::string expecting() { return "a map"; }
  static bool read(TextReader& r, std::map<std::string, V>& out) {
    out.clear();
    const int c = r.peek_ws();
    if (c < 0) return r.fail_at_next(SyntaxError::EofWhileParsingValue);
    if (c != '{') return r.fail_invalid_type("a map");
    if (!r.enter()) return false;
    r.eat();
    bool ok = true;
    bool first = true;
    std::string key;
    // The same steps as in the list codec, with a key and a colon before each item. The one key
    // string is reused from round to round, so it must be copied into the map and not moved.
    while (true) {
      bool has = false;
      if (!r.next_key(first, key, has)) {
        ok = false;
        break;
      }
      if (!has) break;
      // The item is read into a local and moved in only on success, so a failed item never enters
      // the map, though the earlier ones stay.
      V item{};
      if (!r.object_colon() || !Codec<V>::read(r, item)) {
        ok = false;
        break;
      }
      // A repeated key is accepted and the last one wins: {"a":1,"a":2} gives a = 2. The record
      // reader below refuses a repeated field instead.
      out.insert_or_assign(key, std::move(item));
    }
    r.leave();
    ok = r.finish(ok, [&] { return r.end_map(); });
    if (!ok) r.fix_position();
    return ok;
  }
  static bool read(const Value& v, std::map<std::string, V>& out, std::string& error) {
    const Object* o = v.as_object();
    if (o == nullptr) {
      error = msg::invalid_type(v.describe(), "a map");
      return false;
    }
    out.clear();
    for (const auto& [k, item] : *o) {
      V parsed{};
      if (!Codec<V>::read(item, parsed, error)) return false;
      out.emplace(k, std::move(parsed));
    }
    return true;
  }
  static void write(Writer& w, const std::map<std::string, V>& v) {
    w.begin_object();
    for (const auto& [k, item] : v) {
      w.key(k);
      Codec<V>::write(w, item);
    }
    w.end_object();
  }
};

/// A free JSON value, kept as received; objects are written in ascending byte order of keys.
template <>
struct Codec<Value> {
  static std::string expecting() { return "any valid JSON value"; }
  static bool read(TextReader& r, Value& out) { return r.read_value(out); }
  // Every parsed value is acceptable here, so this cannot fail and the error parameter is left
  // unnamed.
  static bool read(const Value& v, Value& out, std::string&) {
    out = v;
    return true;
  }
  static void write(Writer& w, const Value& v);
};

// ---------------------------------------------------------------- fixed-length groups

/// Reads the elements of a fixed-length group in an array: `count` elements, each by read_at(i);
/// an array that ends early fails with "invalid length {i}, expected {expected}".
template <class ReadAt>
bool read_fixed_array(TextReader& r, std::size_t count, std::string_view expected, ReadAt read_at) {
  const int c = r.peek_ws();
  if (c < 0) return r.fail_at_next(SyntaxError::EofWhileParsingValue);
  if (c != '[') return r.fail_invalid_type(expected);
  if (!r.enter()) return false;
  r.eat();
  bool ok = true;
  bool first = true;
  // Reads at most count elements and never looks for a further one, so whatever follows the last
  // is met by end_seq in the closing step. With count 0 the loop is skipped and only the closing
  // step remains.
  for (std::size_t i = 0; ok && i < count; ++i) {
    bool has = false;
    if (!r.next_element(first, has)) {
      ok = false;
    } else if (!has) {
      // The index is also the number of elements found: for count 3 and the text [1,2], the third
      // round has i = 2 and reports length 2.
      ok = r.fail(msg::invalid_length(i, expected));
    } else {
      // read_at must consume exactly one element from the reader and leave its failure there,
      // since only a flag comes back.
      ok = read_at(i);
    }
  }
  r.leave();
  ok = r.finish(ok, [&] { return r.end_seq(); });
  if (!ok) r.fix_position();
  return ok;
}

/// The same from a parsed value; an array with more elements fails with "fewer elements in array".
template <class ReadAt>
bool read_fixed_array(const Value& v, std::size_t count, std::string_view expected, std::string& error,
                      ReadAt read_at) {
  const Array* a = v.as_array();
  if (a == nullptr) {
    error = msg::invalid_type(v.describe(), expected);
    return false;
  }
  // Here read_at gets the element itself and no index, so callers that need the position count for
  // themselves. It must fill error before it returns false.
  for (std::size_t i = 0; i < count; ++i) {
    if (i >= a->size()) {
      error = msg::invalid_length(i, expected);
      return false;
    }
    if (!read_at((*a)[i])) return false;
  }
  // The surplus is checked after the elements, so with count 3 an array of four has its first
  // three read into the target before it fails with length 4. A bad element among those three is
  // reported first.
  if (a->size() > count) {
    error = msg::invalid_length(a->size(), "fewer elements in array");
    return false;
  }
  return true;
}

/// A tuple is a JSON array of its elements ("a tuple of size 3").
template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  static constexpr std::size_t N = sizeof...(Ts);
  static std::string expecting() { return "a tuple of size " + std::to_string(N); }
  static bool read(TextReader& r, std::tuple<Ts...>& out) {
    return read_fixed_array(r, N, expecting(), [&](std::size_t i) {
      bool ok = false;
      // The generic lambda is instantiated for each element type, which gives the right codec
      // although i is known only at run time. ok starts as false, so an index that matched no
      // element would count as a failure.
      with_element(out, i, [&](auto& e) { ok = Codec<std::remove_cvref_t<decltype(e)>>::read(r, e); });
      return ok;
    });
  }
  static bool read(const Value& v, std::tuple<Ts...>& out, std::string& error) {
    // read_fixed_array visits the items in order, once each, and stops at the first failure, so
    // counting the calls gives the element's index.
    std::size_t i = 0;
    return read_fixed_array(v, N, expecting(), error, [&](const Value& item) {
      bool ok = false;
      with_element(out, i++, [&](auto& e) { ok = Codec<std::remove_cvref_t<decltype(e)>>::read(item, e, error); });
      return ok;
    });
  }
  static void write(Writer& w, const std::tuple<Ts...>& v) {
    w.begin_array();
    std::apply([&](const auto&... e) { (Codec<std::remove_cvref_t<decltype(e)>>::write(w, e), ...); }, v);
    w.end_array();
  }

 private:
  template <class Fn>
  static void with_element(std::tuple<Ts...>& t, std::size_t index, Fn&& fn) {
    // Turns a run-time index into a compile-time one by testing every position in turn. For a
    // tuple of two and index 1, position 0 does nothing and position 1 calls fn with std::get<1>.
    // The casts to void give both branches one type whatever fn returns.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((I == index ? (fn(std::get<I>(t)), void()) : void()), ...);
    }(std::index_sequence_for<Ts...>{});
  }
};

/// A std::array is a JSON array of exactly N elements ("an array of length N").
template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static std::string expecting() { return "an array of length " + std::to_string(N); }
  static bool read(TextReader& r, std::array<T, N>& out) {
    return read_fixed_array(r, N, expecting(), [&](std::size_t i) { return Codec<T>::read(r, out[i]); });
  }
  static bool read(const Value& v, std::array<T, N>& out, std::string& error) {
    std::size_t i = 0;
    return read_fixed_array(v, N, expecting(), error,
                            [&](const Value& item) { return Codec<T>::read(item, out[i++], error); });
  }
  static void write(Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const T& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
};

/// A map keyed by an integer: an object whose keys are the decimal digits ("0"). On reading, a
/// key that is not the digits of a K fails as "invalid type: string \"x\", expected u32".
template <class K, class V>
  requires std::is_integral_v<K>
struct Codec<std::map<K, V>> {
  static std::string expecting() { return "a map"; }
  static bool read(TextReader& r, std::map<K, V>& out) {
    std::map<std::string, V> keyed;
    // The object is first read with text keys, so the rules of that codec hold here too, among
    // them that the last of two equal keys wins. If this step fails, out has not been touched.
    if (!Codec<std::map<std::string, V>>::read(r, keyed)) return false;
    std::string error;
    if (!rekey(std::move(keyed), out, error)) {
      // The keys are checked only after the whole object has been read, when the inner codec has
      // already returned, so this failure needs its own fix_position.
      r.fail(std::move(error));
      r.fix_position();
      return false;
    }
    return true;
  }
  static bool read(const Value& v, std::map<K, V>& out, std::string& error) {
    std::map<std::string, V> keyed;
    // The second step runs only if the first succeeded, and both write to the same error, so the
    // caller gets the text of the one that failed.
    return Codec<std::map<std::string, V>>::read(v, keyed, error) && rekey(std::move(keyed), out, error);
  }
  static void write(Writer& w, const std::map<K, V>& v) {
    w.begin_object();
    for (const auto& [k, item] : v) {
      w.key(std::to_string(k));
      Codec<V>::write(w, item);
    }
    w.end_object();
  }

 private:
  // Takes over the text-keyed map and moves its items out. K needs a codec of its own, because the
  // error names the expected type through it.
  static bool rekey(std::map<std::string, V>&& keyed, std::map<K, V>& out, std::string& error) {
    out.clear();
    for (auto& [text, item] : keyed) {
      K k{};
      const char* end = text.data() + text.size();
      const auto res = std::from_chars(text.data(), end, k);
      // The whole key must be used up: "12x" parses as 12 but stops before the end and is refused.
      // "300" for an 8-bit key fails as out of range, and from_chars accepts neither a leading
      // space nor a plus sign.
      if (text.empty() || res.ec != std::errc() || res.ptr != end) {
        error = msg::invalid_type(msg::describe_string(text), Codec<K>::expecting());
        return false;
      }
      // Different texts can give the same number. "01" and "1" both become 1, and since the text
      // keys are visited in byte order, the item of "1" replaces that of "01".
      out.insert_or_assign(k, std::move(item));
    }
    return true;
  }
};

/// The text road for a type whose codec reads from a parsed value (an untagged variant tries
/// its alternatives on the whole value): reads the value, then reads T from it; a failure gets
/// the position where the value ended.
template <class T>
bool read_via_value(TextReader& r, T& out) {
  // Taking in the whole value first means that malformed text is reported before any mismatch with
  // T. It also lets the value reader look at the same value several times, which a reader moving
  // through text could not offer.
  Value v;
  if (!r.read_value(v)) return false;
  std::string error;
  // T's value reader must do the work itself: if it came back to this function, the two would call
  // each other without end.
  if (!Codec<T>::read(v, out, error)) {
    r.fail(std::move(error));
    r.fix_position();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- described enumerations

template <DescribedEnum E>
struct Codec<E> {
  // Returns the one compile-time description of E, so the pointers that name_of and value_of give
  // into it stay valid for the whole program.
  static constexpr const auto& desc() { return description_of<E>; }
  static std::string expecting() { return "string or map"; }
  static std::string unknown(std::string_view name) {
    return msg::unknown_variant(name, std::span<const std::string_view>(desc().names));
  }

  static bool read(TextReader& r, E& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_at_next(SyntaxError::EofWhileParsingValue);
    std::string name;
    if (c == '"') {
      r.eat();
      // The plain form: the text "red" is the whole value, so nothing has to be closed afterwards.
      return read_name(r, name, out);
    }
    if (c != '{') return r.fail_at_next(SyntaxError::ExpectedSomeValue);
    // The one-key object form {"name": null}.
    if (!r.enter()) return false;
    r.eat();
    c = r.peek_ws();
    if (c == '}') return r.fail_at_next(SyntaxError::ExpectedSomeValue);
    if (c < 0) return r.fail_at_next(SyntaxError::EofWhileParsingObject);
    if (c != '"') return r.fail_at_next(SyntaxError::KeyMustBeAString);
    r.eat();
    // The steps depend on their order: name, colon, then the null that stands for a value without
    // content. An unknown name is therefore reported before anything is said about what follows
    // it.
    if (!read_name(r, name, out) || !r.object_colon() || !r.read_unit()) return false;
    r.leave();
    // Only the closing brace may follow, so {"red":null,"blue":null} fails at the comma.
    c = r.peek_ws();
    if (c == '}') {
      r.eat();
      return true;
    }
    return r.fail_here(c < 0 ? SyntaxError::EofWhileParsingObject : SyntaxError::ExpectedSomeValue);
  }

  static bool read(const Value& v, E& out, std::string& error) {
    const std::string* name = v.as_string();
    if (const Object* o = v.as_object()) {
      // Both an empty object and one with two or more keys are refused here, which makes the use
      // of begin() below valid.
      if (o->size() != 1) {
        error = msg::invalid_value(msg::kMap, "map with a single key");
        return false;
      }
      name = &o->begin()->first;
      // The name is checked before its content, so an unknown name with a content other than null
      // is reported as an unknown name.
      if (!match(*name, out, error)) return false;
      if (!o->begin()->second.is_null()) {
        error = msg::invalid_type(o->begin()->second.describe(), "unit");
        return false;
      }
      return true;
    }
    if (name == nullptr) {
      error = msg::invalid_type(v.describe(), "string or map");
      return false;
    }
    return match(*name, out, error);
  }

  static void write(Writer& w, const E& v) {
    const std::string_view* name = desc().name_of(v);
    w.string_value(name != nullptr ? *name : std::string_view{});
  }

 private:
  static bool match(const std::string& name, E& out, std::string& error) {
    if (const E* e = desc().value_of(name)) {
      out = *e;
      return true;
    }
    error = unknown(name);
    return false;
  }
  // After the opening quote: the name up to its closing quote, matched against the names.
  static bool read_name(TextReader& r, std::string& name, E& out) {
    if (!r.parse_string(name)) return false;
    // The same lookup as in match, but the failure has to go into the reader, because this road
    // has no error string.
    if (const E* e = desc().value_of(name)) {
      out = *e;
      return true;
    }
    r.fail(unknown(name));
    r.fix_position();
    return false;
  }
};

// ---------------------------------------------------------------- described records

template <DescribedRecord T>
struct Codec<T> {
  static constexpr const auto& desc() { return description_of<T>; }
  // The number of fields is taken from the description's type, so it is a constant that can size
  // the arrays below.
  static constexpr std::size_t N = std::remove_cvref_t<decltype(desc())>::size;

  static std::string expecting() { return desc().expecting(); }

  static bool read(TextReader& r, T& out) {
    const int c = r.peek_ws();
    if (c < 0) return r.fail_at_next(SyntaxError::EofWhileParsingValue);
    bool ok = false;
    // A record is accepted in two forms: with fields a and b, both [1,2] and {"a":1,"b":2} are
    // read. The helpers only report failure; leave, finish and fix_position are done here for
    // both, so the helpers may return early.
    if (c == '[') {
      if (!r.enter()) return false;
      r.eat();
      ok = read_positional(r, out);
      r.leave();
      ok = r.finish(ok, [&] { return r.end_seq(); });
    } else if (c == '{') {
      if (!r.enter()) return false;
      r.eat();
      ok = read_keyed(r, out);
      r.leave();
      ok = r.finish(ok, [&] { return r.end_map(); });
    } else {
      return r.fail_invalid_type(expecting());
    }
    if (!ok) r.fix_position();
    return ok;
  }

  static bool read(const Value& v, T& out, std::string& error) {
    if (const Array* a = v.as_array()) {
      // The loop runs over the fields and not over the elements. With three fields, the last one
      // defaulted, an array of two fills the first two and settles the third.
      for (std::size_t i = 0; i < N; ++i) {
        bool ok = true;
        with_field(desc().fields, i, [&](const auto& f) {
          using M = typename std::remove_cvref_t<decltype(f)>::member_type;
          if (i < a->size()) {
            ok = Codec<M>::read((*a)[i], f.of(out), error);
          } else if (f.may_leave_off()) {
            f.settle_absent(out);
          } else {
            error = msg::invalid_length(i, desc().positional());
            ok = false;
          }
        });
        if (!ok) return false;
      }
      if (a->size() > N) {
        error = msg::invalid_length(a->size(), "fewer elements in array");
        return false;
      }
      return true;
    }
    if (const Object* o = v.as_object()) {
      std::array<bool, N> seen{};
      for (const auto& [key, item] : *o) {
        const int idx = field_index(desc().fields, key);
        // Unknown keys are ignored, as on the text road, so data with additional members can still
        // be read.
        if (idx < 0) continue;
        seen[static_cast<std::size_t>(idx)] = true;
        bool ok = true;
        with_field(desc().fields, static_cast<std::size_t>(idx), [&](const auto& f) {
          using M = typename std::remove_cvref_t<decltype(f)>::member_type;
          // A key that is present always goes through the codec of its member type, so null is
          // accepted just where that codec takes it, as for an optional; it does not stand for a
          // default.
          ok = Codec<M>::read(item, f.of(out), error);
        });
        if (!ok) return false;
      }
      std::string missing;
      if (!settle_missing(out, seen, missing)) {
        error = std::move(missing);
        return false;
      }
      return true;
    }
    error = msg::invalid_type(v.describe(), expecting());
    return false;
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    write_fields(w, v);
    w.end_object();
  }

  /// The members of the record without the braces, for writers that add members of their own
  /// (a kind tag written first, for example).
  static void write_fields(Writer& w, const T& v) {
    auto write_field = [&](std::size_t i) {
      with_field(desc().fields, i, [&](const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        // Every field is written, whatever its class: an empty optional appears as its key with
        // null, and a value equal to the default is not left out.
        w.key(f.key);
        Codec<M>::write(w, f.of(v));
      });
    };
    // Only the keys of this record are put in order. A member that the caller wrote beforehand,
    // such as a kind tag, stays in front of them.
    if (w.sorted_keys()) {
      for (std::size_t i : sorted_order()) write_field(i);
    } else {
      for (std::size_t i = 0; i < N; ++i) write_field(i);
    }
  }

 private:
  static std::array<std::size_t, N> sorted_order() {
    std::array<std::size_t, N> order{};
    std::array<std::string_view, N> keys{};
    for (std::size_t i = 0; i < N; ++i) {
      // Starts from declaration order and copies the keys out, because the fields have different
      // types and cannot be sorted themselves. For keys declared as "b", "a" the result is 1, 0.
      // Keys compare byte by byte, so capitals come before small letters.
      order[i] = i;
      with_field(desc().fields, i, [&](const auto& f) { keys[i] = f.key; });
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
  }

  // Fields not seen in the keyed form: none, the default, or the first missing required one.
  static bool settle_missing(T& out, const std::array<bool, N>& seen, std::string& error) {
    // Goes by the description and not by the JSON text, so with several required fields missing,
    // the one declared first is named. Absent fields before it have been settled by then, which
    // overwrites whatever the record held.
    for (std::size_t i = 0; i < N; ++i) {
      if (seen[i]) continue;
      bool ok = true;
      with_field(desc().fields, i, [&](const auto& f) {
        if (f.is_required()) {
          error = msg::missing_field(f.key);
          ok = false;
        } else {
          f.settle_absent(out);
        }
      });
      if (!ok) return false;
    }
    return true;
  }

  static bool read_positional(TextReader& r, T& out) {
    bool first = true;
    for (std::size_t i = 0; i < N; ++i) {
      bool has = false;
      // This is called for every field, even after the array has ended, so next_element has to go
      // on answering that there is nothing more. Elements beyond the last field are left to the
      // closing step in read.
      if (!r.next_element(first, has)) return false;
      bool ok = true;
      with_field(desc().fields, i, [&](const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        if (has) {
          ok = Codec<M>::read(r, f.of(out));
        } else if (f.may_leave_off()) {
          f.settle_absent(out);
        } else {
          ok = r.fail(msg::invalid_length(i, desc().positional()));
        }
      });
      if (!ok) return false;
    }
    return true;
  }

  static bool read_keyed(TextReader& r, T& out) {
    std::array<bool, N> seen{};
    bool first = true;
    std::string key;
    while (true) {
      bool has = false;
      if (!r.next_key(first, key, has)) return false;
      if (!has) break;
      const int idx = field_index(desc().fields, key);
      if (idx < 0) {
        // The value of an unknown key must still be consumed, or the next call of next_key would
        // start at the colon. Such keys are not tracked, so an unknown key may repeat.
        if (!r.object_colon() || !r.skip_value()) return false;
        continue;
      }
      const auto i = static_cast<std::size_t>(idx);
      // A field given twice fails at its second key, before that value is read, so {"a":1,"a":2}
      // is refused. The value road has no such check and uses seen only to find missing fields.
      if (seen[i]) return r.fail(msg::duplicate_field(key));
      seen[i] = true;
      if (!r.object_colon()) return false;
      bool ok = true;
      with_field(desc().fields, i, [&](const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        ok = Codec<M>::read(r, f.of(out));
      });
      if (!ok) return false;
    }
    std::string error;
    // Runs once next_key has found no further key, since only then is it known which fields are
    // absent.
    if (!settle_missing(out, seen, error)) return r.fail(std::move(error));
    return true;
  }
};

}  // namespace tq::json
