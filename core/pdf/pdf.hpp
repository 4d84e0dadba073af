#pragma once
// The PDF object model and serializer of sheet output: values (null, booleans, integers,
// single-precision reals, names, strings, arrays, dictionaries with ordered keys, streams,
// references), a document that numbers its objects 1, 2, ... in the order they are created, content
// operations with their line format, the compression pass over unfiltered streams, and saving with
// a cross-reference table.
// It knows objects, streams and numbering only: nothing of sheets, placements, marks or cut paths,
// and nothing of any PDF parser (reading existing files lives in pdf_import).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tq::output::pdf {

struct Value;

struct Null {
  bool operator==(const Null&) const = default;
};

/// A real number: computed by callers in double precision, stored and written as single precision.
struct Real {
  double value = 0.0;
  bool operator==(const Real& o) const { return static_cast<float>(value) == static_cast<float>(o.value); }
};

/// A name, held as its raw bytes without the leading '/'; #xx escaping happens on writing.
struct Name {
  std::string bytes;
  bool operator==(const Name&) const = default;
};

/// A string: its raw bytes and whether it is written in hexadecimal form (<...>) or literal (...).
struct String {
  std::string bytes;
  bool hex = false;
  bool operator==(const String&) const = default;
};

/// A reference to an indirect object.
struct Ref {
  std::uint32_t number = 0;
  std::uint16_t generation = 0;
  bool operator==(const Ref&) const = default;
  auto operator<=>(const Ref&) const = default;
};

using Array = std::vector<Value>;

/// A dictionary whose keys keep their insertion order.
struct Dict {
  std::vector<std::pair<std::string, Value>> entries;

  const Value* get(std::string_view key) const;
  Value* get(std::string_view key);
  bool has(std::string_view key) const { return get(key) != nullptr; }
  /// Replaces the value of an existing key in place, or appends the key at the end.
  Dict& set(std::string key, Value value);
  /// Removes the key; false when it was not there.
  bool erase(std::string_view key);
  bool empty() const;
  std::size_t size() const;
  bool operator==(const Dict&) const;
};

/// Stored bytes of a stream held elsewhere, in pieces (compressed in parallel, say): they stay
/// valid as long as `owner` lives.
struct StreamPieces {
  std::vector<std::span<const std::uint8_t>> spans;
  std::shared_ptr<const void> owner;
  // When given: gives back the memory of span i, which is not read again. A save that frees what
  // it wrote calls it for each span once written, when no other stream shares these pieces.
  std::function<void(std::size_t)> release;
  std::size_t size() const;
};

/// A stream: its dictionary and its data as stored (encoded when the dictionary has a Filter): the
/// bytes of `data` followed by those of `pieces`. `Length` is set to their length when the
/// document is saved.
struct Stream {
  Stream() = default;
  explicit Stream(Dict d, std::vector<std::uint8_t> bytes = {});  // defined where Value is complete

  Dict dict;
  std::vector<std::uint8_t> data;
  std::shared_ptr<const StreamPieces> pieces;  // null: the data is `data` alone
  /// The number of stored bytes, and the stored bytes in one buffer.
  std::size_t stored_size() const { return data.size() + (pieces ? pieces->size() : 0); }
  std::vector<std::uint8_t> stored() const;
  /// Moves the pieces' bytes into `data`.
  void join_pieces();
  bool operator==(const Stream&) const;
};

/// One PDF value. Integers are 64-bit; plain doubles are not accepted, reals are always `Real`.
struct Value {
  using Variant = std::variant<Null, bool, std::int64_t, Real, Name, String, Array, Dict, Stream, Ref>;
  Variant v;

  Value() : v(Null{}) {}
  Value(Null n) : v(n) {}
  Value(bool b) : v(b) {}
  template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  Value(I i) : v(static_cast<std::int64_t>(i)) {}
  Value(Real r) : v(r) {}
  Value(Name n) : v(std::move(n)) {}
  Value(String s) : v(std::move(s)) {}
  Value(Array a) : v(std::move(a)) {}
  Value(Dict d) : v(std::move(d)) {}
  Value(Stream s) : v(std::move(s)) {}
  Value(Ref r) : v(r) {}
  Value(const char*) = delete;
  Value(double) = delete;
  Value(float) = delete;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(v);
  }
  template <typename T>
  T* as() {
    return std::get_if<T>(&v);
  }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&v);
  }
  bool operator==(const Value&) const = default;
};

// Defined here, where Value is complete: comparing the entries' iterators needs the element type.
inline bool Dict::empty() const { return entries.empty(); }
inline std::size_t Dict::size() const { return entries.size(); }

// Short constructors for building objects.
inline Value name(std::string_view bytes) { return Name{std::string(bytes)}; }
inline Value real(double v) { return Real{v}; }
inline Value literal(std::string_view bytes) { return String{std::string(bytes), false}; }
inline Value hex_string(std::string_view bytes) { return String{std::string(bytes), true}; }
/// An array of reals, each stored as single precision.
Array pdf_real_array(std::span<const double> values);

/// Where a save hands the file's bytes, in order, piece by piece; an error text stops the save.
using SaveSink = std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>;

/// A document under construction: objects numbered 1, 2, ... in creation order (generation 0 for
/// new objects), a trailer dictionary (its `Size` is written on saving) and the header version.
class Document {
 public:
  std::string version = "1.5";
  Dict trailer;

  /// Adds an object under the next free number and returns its reference.
  Ref add(Value value);
  /// Takes the next free number without storing anything yet; `set` fills it later. A number that
  /// is never filled is written as a null object.
  Ref reserve();
  /// Stores an object under a given number (reserved, existing or new); numbers in between that
  /// were never used stay free.
  void set(Ref ref, Value value);
  /// The object stored under the reference's number, or null when there is none.
  const Value* get(Ref ref) const;
  Value* get(Ref ref);
  /// Follows one reference; any other value is returned as it is. Null for a dangling reference.
  const Value* resolve(const Value& value) const;
  /// Drops every number from `next` upwards, so that a failed step leaves nothing behind.
  void truncate(std::uint32_t next) {
    if (next >= 1 && next - 1 < slots_.size()) slots_.resize(next - 1);
  }
  /// The number the next `add` or `reserve` takes.
  std::uint32_t next_number() const { return static_cast<std::uint32_t>(slots_.size()) + 1; }

  /// Calls f(Ref, Value&) for every stored object in number order.
  template <typename F>
  void for_each_object(F&& f) {
    for (std::size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].value) f(Ref{static_cast<std::uint32_t>(i + 1), slots_[i].generation}, *slots_[i].value);
  }
  template <typename F>
  void for_each_object(F&& f) const {
    for (std::size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].value) f(Ref{static_cast<std::uint32_t>(i + 1), slots_[i].generation}, *slots_[i].value);
  }

 private:
  friend class DocumentSaver;
  struct Slot {
    std::uint16_t generation = 0;
    bool used = false;  // reserved or stored; unused slots are free entries of the xref table
    std::optional<Value> value;
  };
  std::vector<Slot> slots_;
};

// ---- Number and token format ----------------------------------------------------------------

/// A real as written everywhere in the file: the value stored as single precision, in the shortest
/// decimal form that reads back to it, never in exponent form, whole values without a point, "-0"
/// kept. Not-a-number and infinities (which PDF cannot hold) are written as 0.
std::string format_real(double value);
/// A name token: '/' and the bytes, with every byte outside '!'..'~', every delimiter and '#'
/// written as #xx.
std::string format_name(std::string_view bytes);
/// A string token in its literal or hexadecimal form.
std::string format_string(const String& s);

/// Appends the serialized value. Streams can only stand as whole objects: a stream nested in
/// another value, or given here, is an error.
std::expected<void, std::string> write_value(std::string& out, const Value& value);

// ---- Content operations ------------------------------------------------------------------------

/// One content operation: the operator and its operands.
struct Operation {
  std::string op;
  std::vector<Value> operands;
};
using Content = std::vector<Operation>;

/// The content stream data of the operations: one operation per line, each operand followed by one
/// space, then the operator; lines separated by a line feed. Streams and references cannot be
/// operands.
std::expected<std::vector<std::uint8_t>, std::string> encode_content(const Content& ops);

/// Appends operations to a content list (used by every producer of page content).
void append_content_operations(Content& content, Content more);

// ---- Compression and saving ------------------------------------------------------------------

/// Compresses a stream that has no `Filter` entry with zlib at level 9 and marks it /FlateDecode,
/// but only when the compressed data plus 19 bytes is shorter than the data.
void compress_unfiltered_stream(Stream& stream);
/// `compress_unfiltered_stream` of every stream object (numbered `from` or above).
void compress_unfiltered_streams(Document& doc, std::uint32_t from = 1);

/// Saves the document: header, objects in number order, a cross-reference table and the trailer
/// (with `Size`). Fails only on a value that cannot be written (a stream nested in another value).
std::expected<std::vector<std::uint8_t>, std::string> save(const Document& doc);
/// The same bytes, consuming the document: the data of each stream is released once it is written,
/// so that a large document is not held twice.
std::expected<std::vector<std::uint8_t>, std::string> save(Document&& doc);
/// The same bytes handed to the sink as they are made, consuming the document likewise: the
/// stream data goes out without being copied into one buffer. The sink's error is returned as it is.
std::expected<void, std::string> save_to(Document&& doc, const SaveSink& sink);

/// The save of a document while it is still being built, for a file that goes out as its parts
/// are made: `write_objects` hands the objects numbered below `end` that are not yet written to
/// the sink (releasing each stream's data, with `release`), `finish` the rest, the
/// cross-reference table and the trailer. The sink gets the bytes `save_to` gives for the
/// finished document, provided every object written early was final by then (stored, and neither
/// changed nor dropped afterwards; a stream as compressed as the save would leave it). The first
/// failure (a value that cannot be written, the sink's error) ends the save.
class DocumentSaver {
 public:
  explicit DocumentSaver(SaveSink sink, bool release = true);
  std::expected<void, std::string> write_objects(const Document& doc, std::uint32_t end);
  std::expected<void, std::string> finish(const Document& doc);

 private:
  std::expected<void, std::string> write_through(const Document& doc, std::uint32_t end);
  std::expected<void, std::string> flush();
  SaveSink sink_;
  bool release_ = true;
  bool failed_ = false;
  std::string out_;           // the text written since the last flush
  std::size_t flushed_ = 0;   // bytes handed to the sink so far
  // Of every number written so far, from 0: its offset, generation and whether it is in use.
  std::vector<std::size_t> offsets_;
  std::vector<std::uint16_t> generations_;
  std::vector<bool> in_use_;
};

}  // namespace tq::output::pdf
