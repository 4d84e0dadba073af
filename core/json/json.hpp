#pragma once
// tq_json: the JSON engine of the system. It owns the reader of JSON text (with the exact failure
// texts and their " at line {} column {}" positions), the parsed value that command arguments
// arrive as, the writer (compact and indented layouts), and the description mechanism through
// which records and enumerations get their JSON forms. It knows no record of its own, nothing of
// files, commands or the shell.
//
// Describing a record: declare, in the record's own namespace and visible wherever it is read or
// written (next to the record or in a json_forms header),
//
//   constexpr auto json_description(tq::json::Of<RectUm>) {
//     using namespace tq::json;
//     return record<RectUm>("RectUm",                     // "struct RectUm" in messages
//         required("x", &RectUm::x),                      // key must be present
//         optional("dpiX", &Artwork::dpiX),               // std::optional; absent/null = none
//         optional_defaulted("heightUm", &P::heightUm),   // as optional, may be left off an array
//         defaulted("bleedUm", &JobItem::bleedUm),        // absent = value-initialised (0, false, [])
//         defaulted("colorMode", &Artwork::colorMode, ColorMode::Rgb));  // absent = this value
//   }
//
// with every field in declaration order (the order of writing and of the array form). Field types
// may be integers (i64, u64, u32, u16), double, bool, std::string, std::optional, std::vector,
// std::map<std::string, V>, std::tuple ("a tuple of size N"), std::array, Value, and any
// described record or enumeration. Fields a record keeps in a sub-record of its own, but whose
// JSON stands flat among the record's keys, are listed in their places with `within`:
//
//   within(&ExportRequest::decorations, defaulted("marks", &SheetDecorations::marks)),
//
// and a described sub-record whose fields all stand flat, in the order of its own description,
// is listed once with `embedded` (its description stays the one place of its keys):
//
//   embedded(&AppSettings::rates),
//
// Describing an enumeration: names in declaration order (the order of "unknown variant" texts):
//
//   constexpr auto json_description(tq::json::Of<Strategy>) {
//     return tq::json::enumeration<Strategy>(
//         {{Strategy::Fast, "fast"}, {Strategy::Balanced, "balanced"}, {Strategy::Best30s, "best30s"}});
//   }
//
// Then from_text / from_value / to_compact / to_pretty work for the type, and args.hpp reads it
// as a command argument. A kind of type that is neither (an internally tagged or an untagged
// variant) gets a specialisation of tq::json::Codec<T> (codec.hpp lists its four members and the
// helpers for it: read_via_value, Codec<Record>::write_fields); untagged and internally tagged
// variants are described in variant.hpp. Records are written in field
// order; to_text(v, layout, /*sorted_keys=*/true) writes every record's keys in byte order.

#include <expected>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"
#include "core/json/describe.hpp"
#include "core/json/messages.hpp"
#include "core/json/text_reader.hpp"
#include "core/json/value.hpp"
#include "core/json/variant.hpp"
#include "core/json/writer.hpp"

namespace tq::json {

/// Reads a T from JSON text that holds exactly one value (whitespace may surround it).
template <class T>
std::expected<T, JsonReadError> from_text(std::string_view text) {
  TextReader r(text);
  T out{};
  if (!Codec<T>::read(r, out) || !r.end()) return std::unexpected(r.error());
  return out;
}

/// Parses JSON text into a Value (a key given twice keeps its last value).
std::expected<Value, JsonReadError> parse(std::string_view text);

/// Reads a T from a parsed value (command arguments): texts without a position, keys visited in
/// ascending byte order, an array longer than the record fails with "fewer elements in array".
template <class T>
std::expected<T, std::string> from_value(const Value& v) {
  T out{};
  std::string error;
  if (!Codec<T>::read(v, out, error)) return std::unexpected(std::move(error));
  return out;
}

/// Writes `v` into an existing writer.
template <class T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

/// Writes one object member: "," unless it is the object's first, the key, ":" and the value.
template <class T>
void write_entry(Writer& w, std::string_view key, const T& v) {
  w.key(key);
  Codec<T>::write(w, v);
}

template <class T>
std::string to_text(const T& v, Layout layout, bool sorted_keys = false) {
  Writer w(layout, sorted_keys);
  Codec<T>::write(w, v);
  return w.take();
}

/// No whitespace anywhere.
template <class T>
std::string to_compact(const T& v) {
  return to_text(v, Layout::Compact);
}

/// Two spaces per level, ": " between key and value, no line feed at the end.
template <class T>
std::string to_pretty(const T& v) {
  return to_text(v, Layout::Pretty);
}

}  // namespace tq::json
