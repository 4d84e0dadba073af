/*
 * Keeps numbered PDF objects in memory and turns them into file bytes. Document stores each object
 * in a slot indexed by its number, and ValueWriter recursively renders a value as text.
 * DocumentSaver collects that text in a buffer, sends stream data straight to the sink after
 * flushing the buffer, and records where each object begins. Its finish step builds the
 * cross-reference table from those records, so it comes last. Content encoding and stream
 * compression are separate steps that saving does not run itself.
 */
#include "core/pdf/pdf.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/image/page_buffer.hpp"
#include "core/pdf/flate.hpp"

namespace tq::output::pdf {

// ---- Dict ---------------------------------------------------------------------------------------

const Value* Dict::get(std::string_view key) const {
  for (const auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

Value* Dict::get(std::string_view key) {
  for (auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

Dict& Dict::set(std::string key, Value value) {
  // Looking the key up first keeps keys unique as long as entries are added through here; a
  // replaced key keeps its position in the output.
  if (Value* existing = get(key)) {
    *existing = std::move(value);
  } else {
    entries.emplace_back(std::move(key), std::move(value));
  }
  return *this;
}

bool Dict::erase(std::string_view key) {
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->first == key) {
      entries.erase(it);
      // Returning at once matters: the erase has invalidated the iterator.
      return true;
    }
  }
  return false;
}

// Order counts: two dictionaries with the same keys and values in a different order compare
// unequal.
bool Dict::operator==(const Dict& o) const { return entries == o.entries; }
Stream::Stream(Dict d, std::vector<std::uint8_t> bytes) : dict(std::move(d)), data(std::move(bytes)) {}

std::size_t StreamPieces::size() const {
  std::size_t total = 0;
  for (const auto part : spans) total += part.size();
  return total;
}

std::vector<std::uint8_t> Stream::stored() const {
  if (!pieces) return data;
  std::vector<std::uint8_t> out;
  out.reserve(stored_size());
  out.insert(out.end(), data.begin(), data.end());
  for (const auto part : pieces->spans) out.insert(out.end(), part.begin(), part.end());
  return out;
}

void Stream::join_pieces() {
  if (!pieces) return;
  // The joined copy must be made before the reset, because it reads spans that the pieces keep
  // alive. Other streams sharing the pieces are unaffected.
  data = stored();
  pieces.reset();
}

bool Stream::operator==(const Stream& o) const {
  if (!(dict == o.dict)) return false;
  // With no pieces on either side the buffers compare directly; otherwise both are joined, so
  // equal bytes match however they are split.
  if (!pieces && !o.pieces) return data == o.data;
  return stored() == o.stored();
}

Array pdf_real_array(std::span<const double> values) {
  Array out;
  out.reserve(values.size());
  for (double v : values) out.emplace_back(Real{v});
  return out;
}

// ---- Document -----------------------------------------------------------------------------------

Ref Document::add(Value value) {
  // Object n lives in slot n - 1, so the slot count after the push is the new object's number.
  slots_.push_back(Slot{0, true, std::move(value)});
  return Ref{static_cast<std::uint32_t>(slots_.size()), 0};
}

Ref Document::reserve() {
  // Marked used but without a value: lookups give null until it is set, yet the number does not
  // become a free entry.
  slots_.push_back(Slot{0, true, std::nullopt});
  return Ref{static_cast<std::uint32_t>(slots_.size()), 0};
}

void Document::set(Ref ref, Value value) {
  if (ref.number == 0) return;  // object 0 is the head of the free list, never an object
  // Setting object 7 in a document of 3 makes slots 4 to 6 unused, and the next added object gets
  // 8. The resize may move the slots, so the reference below is taken after it.
  if (ref.number > slots_.size()) slots_.resize(ref.number);
  Slot& slot = slots_[ref.number - 1];
  slot.generation = ref.generation;
  slot.used = true;
  slot.value = std::move(value);
}

const Value* Document::get(Ref ref) const {
  if (ref.number == 0 || ref.number > slots_.size()) return nullptr;
  const Slot& slot = slots_[ref.number - 1];
  // A reserved number without a value, or a reference with another generation, counts as missing.
  if (!slot.value || slot.generation != ref.generation) return nullptr;
  return &*slot.value;
}

Value* Document::get(Ref ref) {
  // The cast only removes the const that this overload added itself in order to share the lookup.
  return const_cast<Value*>(static_cast<const Document&>(*this).get(ref));
}

const Value* Document::resolve(const Value& value) const {
  // Only one step is followed, so the result may itself be a reference. For any other value the
  // pointer is to the argument, which must outlive it.
  if (const Ref* r = value.as<Ref>()) return get(*r);
  return &value;
}

// ---- Tokens -------------------------------------------------------------------------------------

std::string format_real(double value) {
  // Narrowing comes first so that the digits are the shortest for a float: one third gives
  // 0.33333334, not the longer double form. It also puts the finite check on the value actually
  // written.
  const float f = static_cast<float>(value);
  if (!std::isfinite(f)) return "0";
  // Fixed notation of very small floats needs dozens of leading zeros; 96 characters hold the
  // longest case, so the conversion cannot run out of room.
  char buf[96];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

namespace {

bool is_delimiter(unsigned char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return true;
    default:
      return false;
  }
}

constexpr char kHex[] = "0123456789ABCDEF";

void write_int(std::string& out, std::int64_t v) { fmt::format_to(std::back_inserter(out), "{}", v); }

}  // namespace

std::string format_name(std::string_view bytes) {
  std::string out = "/";
  out.reserve(bytes.size() + 1);
  // Unsigned bytes keep the shift below from giving a negative table index for values above 0x7F.
  for (unsigned char c : bytes) {
    // The bytes "A B#" become /A#20B#23. Escaping '#' itself keeps a literal one from being read
    // as the start of an escape.
    if (c < 0x21 || c > 0x7E || c == '#' || is_delimiter(c)) {
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string format_string(const String& s) {
  std::string out;
  if (s.hex) {
    out.reserve(s.bytes.size() * 2 + 2);
    out += '<';
    for (unsigned char c : s.bytes) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    out += '>';
    return out;
  }
  out.reserve(s.bytes.size() + 2);
  out += '(';
  for (char c : s.bytes) {
    // Parentheses are escaped even when balanced, so no nesting has to be tracked. Bytes not
    // listed here, line feeds included, go out raw.
    switch (c) {
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;  // a raw CR would be read back as a line feed
      default: out += c;
    }
  }
  out += ')';
  return out;
}

namespace {

// Visitor with one overload for each kind of value; arrays and dictionaries visit their elements
// with the same writer. Copies made by the visit share one output string. On an error, text
// already appended stays there.
struct ValueWriter {
  std::string& out;

  std::expected<void, std::string> operator()(const Null&) { out += "null"; return {}; }
  std::expected<void, std::string> operator()(bool b) { out += b ? "true" : "false"; return {}; }
  std::expected<void, std::string> operator()(std::int64_t i) { write_int(out, i); return {}; }
  std::expected<void, std::string> operator()(const Real& r) { out += format_real(r.value); return {}; }
  std::expected<void, std::string> operator()(const Name& n) { out += format_name(n.bytes); return {}; }
  std::expected<void, std::string> operator()(const String& s) { out += format_string(s); return {}; }
  std::expected<void, std::string> operator()(const Ref& r) {
    fmt::format_to(std::back_inserter(out), "{} {} R", r.number, r.generation);
    return {};
  }
  std::expected<void, std::string> operator()(const Array& a) {
    out += '[';
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i) out += ' ';
      if (auto r = std::visit(*this, a[i].v); !r) return r;
    }
    out += ']';
    return {};
  }
  std::expected<void, std::string> operator()(const Dict& d) { return write_dict(d, nullptr); }
  // Reached only for a stream that is nested or given to write_value; the saver handles a stream
  // that is a whole object before visiting.
  std::expected<void, std::string> operator()(const Stream&) {
    return std::unexpected(std::string("a stream can only be a whole object"));
  }

  // Writes a dictionary; with `length`, its `Length` entry gets that value (added at the end when
  // the dictionary has none).
  std::expected<void, std::string> write_dict(const Dict& d, const std::size_t* length) {
    out += "<<";
    bool length_written = false;
    for (const auto& [k, v] : d.entries) {
      out += ' ';
      out += format_name(k);
      out += ' ';
      // The real length replaces whatever the entry holds, at the entry's own position, so a stale
      // value does not reach the file.
      if (length && k == "Length") {
        write_int(out, static_cast<std::int64_t>(*length));
        length_written = true;
        continue;
      }
      if (auto r = std::visit(*this, v.v); !r) return r;
    }
    if (length && !length_written) {
      out += " /Length ";
      write_int(out, static_cast<std::int64_t>(*length));
    }
    out += " >>";
    return {};
  }
};

}  // namespace

std::expected<void, std::string> write_value(std::string& out, const Value& value) {
  return std::visit(ValueWriter{out}, value.v);
}

// ---- Content ------------------------------------------------------------------------------------

std::expected<std::vector<std::uint8_t>, std::string> encode_content(const Content& ops) {
  std::string text;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    // Separators go before each operation but the first, so the data does not end in a line feed.
    // An operation reads like "1 0 0 1 5 5 cm".
    if (i) text += '\n';
    for (const Value& operand : ops[i].operands) {
      // The value writer would accept a reference, so it has to be refused here.
      if (operand.is<Ref>()) return std::unexpected(fmt::format("operator {}: a reference cannot be an operand", ops[i].op));
      if (auto r = write_value(text, operand); !r)
        return std::unexpected(fmt::format("operator {}: {}", ops[i].op, r.error()));
      text += ' ';
    }
    text += ops[i].op;
  }
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

void append_content_operations(Content& content, Content more) {
  content.insert(content.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// ---- Compression and saving ---------------------------------------------------------------------

void compress_unfiltered_stream(Stream& stream) {
  // A filter entry means the data is already encoded.
  if (stream.dict.has("Filter")) return;
  // The compressor takes one contiguous buffer, and the data alone would leave out the pieces. The
  // join stays even when compression is not kept.
  stream.join_pieces();
  std::vector<std::uint8_t> packed = zlib_compress(stream.data, 9);
  // For 100 bytes of data the packed form must be 80 bytes or fewer: 80 + 19 is below 100, 81 + 19
  // is not.
  if (packed.size() + 19 < stream.data.size()) {
    stream.data = std::move(packed);
    stream.dict.set("Filter", name("FlateDecode"));
  }
}

void compress_unfiltered_streams(Document& doc, std::uint32_t from) {
  doc.for_each_object([from](Ref ref, Value& v) {
    if (ref.number < from) return;
    if (Stream* s = v.as<Stream>()) compress_unfiltered_stream(*s);
  });
}

// Every form of `save`: the text and stream data go to the sink in file order; `release` frees each
// stream's data once written (the document is the caller's to discard then).
DocumentSaver::DocumentSaver(SaveSink sink, bool release) : sink_(std::move(sink)), release_(release) {}

std::expected<void, std::string> DocumentSaver::flush() {
  if (out_.empty()) return {};
  const auto* text = reinterpret_cast<const std::uint8_t*>(out_.data());
  auto done = sink_(std::span(text, out_.size()));
  // Counted and cleared even when the sink fails; the callers then end the save, so the count is
  // not used again.
  flushed_ += out_.size();
  out_.clear();
  return done;
}

std::expected<void, std::string> DocumentSaver::write_objects(const Document& doc, std::uint32_t end) {
  if (failed_) return std::unexpected(std::string("the save failed before"));
  auto done = write_through(doc, end);
  if (done) done = flush();
  // Part of an object may already be out, so a later call must not continue from here.
  if (!done) failed_ = true;
  return done;
}

std::expected<void, std::string> DocumentSaver::write_through(const Document& doc, std::uint32_t end) {
  // Empty only before the first call, so the header is written once. Its comment line of bytes
  // above 127 marks the file as binary.
  if (offsets_.empty()) {
    out_ += "%PDF-" + doc.version + "\n%\xE2\xE3\xCF\xD3\n";
    offsets_.push_back(0);  // object 0, the head of the free list
    generations_.push_back(0);
    in_use_.push_back(false);
  }
  // Stored objects are written as they are, reserved numbers never filled as null objects (so a
  // reference to them resolves); numbers that were skipped stay free entries.
  const std::uint32_t last = std::min(end, doc.next_number()) - 1;
  const Value null_value;
  ValueWriter w{out_};
  // The tables hold one entry per number handled, so their size is the next number to write. After
  // a call with end 4 they hold 0 to 3, and the next call resumes at 4.
  for (auto n = static_cast<std::uint32_t>(offsets_.size()); n <= last; ++n) {
    const Document::Slot& slot = doc.slots_[n - 1];
    // Entries are added before the unused check so that index n keeps matching object n in all
    // three tables.
    offsets_.push_back(0);
    generations_.push_back(0);
    in_use_.push_back(false);
    if (!slot.used) continue;
    const Value& v = slot.value ? *slot.value : null_value;
    // Taken before the object's first character is appended: bytes already sent plus text still
    // waiting.
    offsets_[n] = flushed_ + out_.size();
    generations_[n] = slot.generation;
    in_use_[n] = true;
    fmt::format_to(std::back_inserter(out_), "{} {} obj\n", n, slot.generation);
    if (const Stream* s = v.as<Stream>()) {
      // Read now because the data may be freed before the length is added to the byte count.
      const std::size_t length = s->stored_size();
      if (auto res = w.write_dict(s->dict, &length); !res)
        return std::unexpected(fmt::format("object {}: {}", n, res.error()));
      out_ += "\nstream\n";
      // The waiting text must reach the sink before the data, which bypasses the buffer.
      if (auto done = flush(); !done) return done;
      if (auto done = sink_(s->data); !done) return done;
      if (s->pieces) {
        // Pieces no other stream shares go back as they are written: the file and the pieces are
        // not held whole at once.
        const bool give_back = release_ && s->pieces.use_count() == 1 && s->pieces->release;
        for (std::size_t k = 0; k < s->pieces->spans.size(); ++k) {
          if (auto done = sink_(s->pieces->spans[k]); !done) return done;
          if (give_back) s->pieces->release(k);
        }
      }
      // Flush counts only buffered text, so the data is added here; otherwise each later offset
      // would be too small.
      flushed_ += length;
      if (release_) {
        // Swapping with an empty vector gives the memory back, which clearing would not. This
        // changes the document through a const reference, so its streams are empty afterwards.
        std::vector<std::uint8_t>().swap(const_cast<Stream*>(s)->data);
        const_cast<Stream*>(s)->pieces.reset();
      }
      out_ += "\nendstream\nendobj\n";
    } else {
      if (auto res = std::visit(w, v.v); !res) return std::unexpected(fmt::format("object {}: {}", n, res.error()));
      out_ += "\nendobj\n";
    }
  }
  return {};
}

std::expected<void, std::string> DocumentSaver::finish(const Document& doc) {
  if (failed_) return std::unexpected(std::string("the save failed before"));
  failed_ = true;  // nothing more is written after the end, whatever happens
  if (auto done = write_through(doc, doc.next_number()); !done) return done;

  const auto max_number = static_cast<std::uint32_t>(offsets_.size() - 1);
  // Fixed before the table's text is appended, since the end of the file must point at the word
  // xref.
  const std::size_t xref_offset = flushed_ + out_.size();
  fmt::format_to(std::back_inserter(out_), "xref\n0 {}\n", max_number + 1);
  // Free entries form a linked list starting at object 0.
  std::vector<std::uint32_t> free_numbers;
  for (std::uint32_t n = 1; n <= max_number; ++n)
    if (!in_use_[n]) free_numbers.push_back(n);
  // Past the last free number this gives 0, which closes the list.
  auto next_free = [&](std::size_t i) -> std::uint32_t { return i < free_numbers.size() ? free_numbers[i] : 0; };
  fmt::format_to(std::back_inserter(out_), "{:010} 65535 f\r\n", next_free(0));
  std::size_t free_index = 0;
  for (std::uint32_t n = 1; n <= max_number; ++n) {
    if (in_use_[n]) {
      // The fixed widths and the two-character line end make each entry 20 bytes, as the table
      // format requires.
      fmt::format_to(std::back_inserter(out_), "{:010} {:05} n\r\n", offsets_[n], generations_[n]);
    } else {
      // Advancing first makes each free entry name the one after it: with 2 and 4 free, object 0
      // points to 2, 2 to 4 and 4 to 0.
      ++free_index;
      fmt::format_to(std::back_inserter(out_), "{:010} 00001 f\r\n", next_free(free_index));
    }
  }

  out_ += "trailer\n<< /Size ";
  write_int(out_, static_cast<std::int64_t>(max_number) + 1);
  ValueWriter w{out_};
  for (const auto& [k, v] : doc.trailer.entries) {
    // The size was just written from the actual object count, so a stored entry is skipped to
    // avoid a duplicate key.
    if (k == "Size") continue;
    out_ += ' ';
    out_ += format_name(k);
    out_ += ' ';
    if (auto res = std::visit(w, v.v); !res) return std::unexpected(fmt::format("trailer: {}", res.error()));
  }
  fmt::format_to(std::back_inserter(out_), " >>\nstartxref\n{}\n%%EOF\n", xref_offset);
  return flush();
}

namespace {

std::expected<std::vector<std::uint8_t>, std::string> save_to_bytes(const Document& doc, bool release) {
  // Stream bytes are summed first so that the file buffer can be reserved in one go instead of
  // growing repeatedly.
  std::size_t data = 0;
  doc.for_each_object([&](Ref, const Value& v) {
    if (const Stream* s = v.as<Stream>()) data += s->stored_size();
  });
  std::vector<std::uint8_t> file;
  // The stream data, and room for the dictionaries, the table and the trailer.
  image::reserve_large(file, data + 128 * doc.next_number() + 4096);
  auto saved = DocumentSaver([&](std::span<const std::uint8_t> bytes) -> std::expected<void, std::string> {
                 file.insert(file.end(), bytes.begin(), bytes.end());
                 return {};
               }, release).finish(doc);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return file;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> save(const Document& doc) { return save_to_bytes(doc, false); }

std::expected<std::vector<std::uint8_t>, std::string> save(Document&& doc) { return save_to_bytes(doc, true); }

// The saver releases stream data by default, which is what consumes the document here.
std::expected<void, std::string> save_to(Document&& doc, const SaveSink& sink) { return DocumentSaver(sink).finish(doc); }

}  // namespace tq::output::pdf
