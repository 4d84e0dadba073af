#include "core/pdf/pdf_import.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace tq::output {

namespace {

using QH = QPDFObjectHandle;

/// Source object (number, generation) -> target object number, for one import.
using IdMap = std::map<QPDFObjGen, std::uint32_t>;

// Longest Parent chain the inherited-attribute search follows; real page trees are far shallower.
constexpr int kMaxTreeDepth = 4096;

// One budget of decoded bytes per opening of a source: the object and cross-reference streams
// qpdf decodes while it parses the file, then the page content, counted as they inflate. Past it
// the source is refused (a content stream that large is no print artwork; deflate alone reaches
// 1032:1, so a ratio to the file's size would let a 1 MB file ask for a gigabyte).
constexpr std::uint64_t kMaxSourceDecodedBytes = std::uint64_t{256} << 20;
constexpr std::string_view kBudgetText = "256 MiB, the most one source PDF may decode to";

// qpdf decodes object streams and cross-reference streams in full, with no limit of its own, while
// it parses the file. Before the file reaches qpdf, every such stream with a FlateDecode stage is
// decoded once into a counter, nothing kept; the file is refused when these streams together
// would pass the budget.
constexpr std::size_t kMaxStreamDictScan = 64 * 1024;  // how far back a stream's dictionary is looked for
constexpr std::size_t kInflateChunk = 64 * 1024;

/// Inflates `data` through `stages` chained zlib streams, adding the last stage's output to
/// `total`; false as soon as `total` passes `limit`. Data that does not decode ends the count
/// where it stops (qpdf stops there too).
class FlateChainCounter {
 public:
  FlateChainCounter(int stages, std::uint64_t& total, std::uint64_t limit)
      : streams_(static_cast<std::size_t>(stages)), ended_(streams_.size(), false), total_(total), limit_(limit) {
    for (z_stream& z : streams_) {
      z = z_stream{};
      if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
    }
    buffers_.resize(streams_.size(), std::vector<std::uint8_t>(kInflateChunk));
  }
  ~FlateChainCounter() {
    for (z_stream& z : streams_) inflateEnd(&z);
  }
  FlateChainCounter(const FlateChainCounter&) = delete;
  FlateChainCounter& operator=(const FlateChainCounter&) = delete;

  bool feed(std::span<const std::uint8_t> data) { return push(0, data); }

 private:
  bool push(std::size_t stage, std::span<const std::uint8_t> in) {
    if (ended_[stage]) return true;
    z_stream& z = streams_[stage];
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    std::vector<std::uint8_t>& out = buffers_[stage];
    while (true) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      const std::size_t produced = out.size() - z.avail_out;
      if (produced > 0) {
        if (stage + 1 == streams_.size()) {
          total_ += produced;
          if (total_ > limit_) return false;
        } else if (!push(stage + 1, std::span<const std::uint8_t>(out.data(), produced))) {
          return false;
        }
      }
      if (rc == Z_BUF_ERROR) return true;  // all input taken: waits for more
      if (rc != Z_OK) {  // the end of the stream, or data that does not decode
        ended_[stage] = true;
        return true;
      }
      if (z.avail_in == 0 && z.avail_out != 0) return true;
    }
  }

  std::vector<z_stream> streams_;
  std::vector<bool> ended_;
  std::vector<std::vector<std::uint8_t>> buffers_;
  std::uint64_t& total_;
  std::uint64_t limit_;
};

std::size_t count_of(std::string_view text, std::string_view word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

/// What the object and cross-reference streams of the file decode to, counted up to the budget;
/// none when they would pass it.
std::optional<std::uint64_t> parse_streams_decoded_bytes(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::uint64_t limit = kMaxSourceDecodedBytes;
  std::uint64_t total = 0;
  for (std::size_t at = text.find("stream"); at != std::string_view::npos; at = text.find("stream", at + 6)) {
    if (at > 0 && text[at - 1] == 'd') continue;  // "endstream"
    std::size_t data = at + 6;
    if (data < text.size() && text[data] == '\r') ++data;
    if (data >= text.size() || text[data] != '\n') continue;
    ++data;
    // The stream's dictionary: back to its object's "obj" keyword, within a bounded window.
    const std::size_t from = at > kMaxStreamDictScan ? at - kMaxStreamDictScan : 0;
    const std::size_t obj = text.substr(from, at - from).rfind("obj");
    if (obj == std::string_view::npos) continue;
    const std::string_view dict = text.substr(from + obj, at - from - obj);
    if (dict.find("/ObjStm") == std::string_view::npos && dict.find("/XRef") == std::string_view::npos) continue;
    const std::size_t stages = count_of(dict, "/FlateDecode");
    if (stages == 0) continue;
    std::size_t end = text.find("endstream", data);
    if (end == std::string_view::npos) end = text.size();
    FlateChainCounter counter(static_cast<int>(std::min<std::size_t>(stages, 64)), total, limit);
    if (!counter.feed(bytes.subspan(data, end - data))) return std::nullopt;
  }
  return total;
}

/// A failure's text led by the file's name, when there is one.
std::string named(std::string_view name, std::string text) {
  return name.empty() ? text : fmt::format("{}: {}", name, text);
}

// qpdf reads an array or dictionary nested deeper than this as null, with a warning: the pages
// such an object holds are then not found.
constexpr int kQpdfMaxNesting = 500;

bool warned_of_deep_nesting(QPDF& q) {
  for (const QPDFExc& w : q.getWarnings()) {
    if (w.getMessageDetail().find("deeply nested") != std::string::npos) return true;
  }
  return false;
}

struct OpenedPdf {
  std::shared_ptr<QPDF> qpdf;
  std::uint64_t decoded = 0;  // of the budget, taken while parsing
};

struct ParseFailure {
  bool needs_password = false;
  std::string text;
};

std::expected<OpenedPdf, ParseFailure> open_pdf(std::span<const std::uint8_t> bytes, std::string_view name = {}) {
  try {
    const auto decoded = parse_streams_decoded_bytes(bytes);
    if (!decoded) {
      return std::unexpected(ParseFailure{false, named(name, fmt::format("object streams decode to more than {}", kBudgetText))});
    }
    auto q = QPDF::create();
    q->setSuppressWarnings(true);
    q->processMemoryFile("PDF", reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return OpenedPdf{std::move(q), *decoded};
  } catch (const QPDFExc& e) {
    return std::unexpected(ParseFailure{e.getErrorCode() == qpdf_e_password, e.what()});
  } catch (const std::bad_alloc&) {
    return std::unexpected(ParseFailure{false, "out of memory"});
  } catch (const std::exception& e) {
    return std::unexpected(ParseFailure{false, e.what()});
  }
}

/// The page with the 1-based number, or a null handle.
QH find_page(QPDF& q, std::uint32_t number) {
  const auto& pages = q.getAllPages();
  if (number == 0 || number > pages.size()) return QH::newNull();
  return pages[number - 1];
}

/// A page attribute from the page or, when absent there, from its ancestors. A Parent that is
/// missing, not a reference, unresolvable, not a dictionary, or that leads back into the chain ends
/// the search with nothing found (a null handle).
QH inherited(QH page, const std::string& key) {
  std::set<QPDFObjGen> seen;
  if (page.isIndirect()) seen.insert(page.getObjGen());
  QH node = page;
  for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
    if (node.hasKey(key)) return node.getKey(key);
    QH parent = node.getKey("/Parent");
    if (!parent.isIndirect() || !parent.isDictionary()) break;
    if (!seen.insert(parent.getObjGen()).second) break;
    node = parent;
  }
  return QH::newNull();
}

std::optional<PdfBox> as_rectangle(QH v) {
  if (!v.isArray() || v.getArrayNItems() != 4) return std::nullopt;
  double n[4];
  for (int i = 0; i < 4; ++i) {
    QH item = v.getArrayItem(i);
    if (!item.isNumber()) return std::nullopt;
    n[i] = item.getNumericValue();
  }
  return PdfBox{std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]), std::max(n[1], n[3])};
}

// ---- Object copy ---------------------------------------------------------------------------

/// A string keeps the literal form unless it holds bytes that read better in hexadecimal (qpdf
/// does not keep which form the source used).
bool prefers_hex(const std::string& s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c >= 0x7F) return true;
  return false;
}

/// A non-container value copied unchanged; containers and references are left to the tree copy.
pdf::Value copy_pdf_value(QH v) {
  switch (v.getTypeCode()) {
    case ::ot_boolean: return v.getBoolValue();
    case ::ot_integer: return static_cast<std::int64_t>(v.getIntValue());
    case ::ot_real: return pdf::Real{v.getNumericValue()};
    case ::ot_name: {
      std::string n = v.getName();
      return pdf::Name{n.empty() ? n : n.substr(1)};
    }
    case ::ot_string: {
      std::string s = v.getStringValue();
      const bool hex = prefers_hex(s);
      return pdf::String{std::move(s), hex};
    }
    default: return pdf::Null{};
  }
}

/// Copies values of a source document into a target document, object by object, with an explicit
/// stack (no recursion however deep or long the source's chains are). A reference to a source
/// object not yet copied takes the target's next free number before its value is copied, so
/// objects are numbered in the order they are first reached and cycles end at the map.
class TreeCopier {
 public:
  TreeCopier(QPDF& source, pdf::Document& target, IdMap& ids) : source_(source), target_(target), ids_(ids) {}

  pdf::Value copy(QH value) {
    pdf::Value out;
    place(value, &out);
    run();
    return out;
  }

 private:
  struct Frame {
    QH src;                                   // an array or a dictionary of the source
    pdf::Value* dst;                          // its copy (pre-sized, so element addresses stay put)
    std::vector<std::string> keys;            // dictionary keys in the order they are copied
    std::size_t index = 0;                    // next element or key
    std::unique_ptr<pdf::Value> owned;        // the whole object, when this frame completes one
    std::uint32_t store_as = 0;               // its target number, or 0
  };

  // Puts the copy of `v` into `*out`, pushing a frame when it has elements still to copy.
  void place(QH v, pdf::Value* out) {
    if (v.isIndirect()) {
      const QPDFObjGen og = v.getObjGen();
      if (auto it = ids_.find(og); it != ids_.end()) {
        *out = pdf::Ref{it->second, 0};
        return;
      }
      const pdf::Ref m = target_.reserve();
      ids_.emplace(og, m.number);
      *out = m;
      QH object = source_.getObjectByObjGen(og);
      auto holder = std::make_unique<pdf::Value>();
      pdf::Value* slot = holder.get();
      if (!fill(object, slot)) {
        target_.set(m, std::move(*holder));
        return;
      }
      frames_.back().owned = std::move(holder);
      frames_.back().store_as = m.number;
      return;
    }
    fill(v, out);
  }

  // Copies a direct value into `*out`; for a container it pushes a frame and returns true.
  bool fill(QH v, pdf::Value* out) {
    if (v.isStream()) {
      pdf::Stream s;
      auto data = v.getRawStreamData();
      s.data.assign(data->getBuffer(), data->getBuffer() + data->getSize());
      *out = std::move(s);
      pdf::Dict& d = out->as<pdf::Stream>()->dict;
      return push_dict(v.getDict(), &d, out);
    }
    if (v.isArray()) {
      const int n = v.getArrayNItems();
      *out = pdf::Array(static_cast<std::size_t>(std::max(n, 0)));
      frames_.push_back(Frame{v, out, {}, 0, nullptr, 0});
      return true;
    }
    if (v.isDictionary()) {
      *out = pdf::Dict{};
      return push_dict(v, out->as<pdf::Dict>(), out);
    }
    *out = copy_pdf_value(v);
    return false;
  }

  bool push_dict(QH dict, pdf::Dict* d, pdf::Value* owner) {
    Frame f{dict, owner, {}, 0, nullptr, 0};
    for (auto [key, val] : dict.ditems()) {
      if (val.isNull() && !val.isIndirect()) continue;  // a null entry is the same as no entry
      f.keys.push_back(key);
      d->entries.emplace_back(key.substr(1), pdf::Null{});
    }
    frames_.push_back(std::move(f));
    return true;
  }

  void run() {
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      pdf::Value* child = nullptr;
      QH child_src;
      if (pdf::Array* a = f.dst->as<pdf::Array>()) {
        if (f.index < a->size()) {
          child_src = f.src.getArrayItem(static_cast<int>(f.index));
          child = &(*a)[f.index];
        }
      } else {
        pdf::Dict* d = f.dst->as<pdf::Stream>() ? &f.dst->as<pdf::Stream>()->dict : f.dst->as<pdf::Dict>();
        if (f.index < f.keys.size()) {
          child_src = f.src.getKey(f.keys[f.index]);
          child = &d->entries[f.index].second;
        }
      }
      if (!child) {
        // Done with this container; a stream's Length is its data length.
        if (pdf::Stream* s = f.dst->as<pdf::Stream>()) s->dict.set("Length", static_cast<std::int64_t>(s->data.size()));
        if (f.store_as) target_.set(pdf::Ref{f.store_as, 0}, std::move(*f.owned));
        frames_.pop_back();
        continue;
      }
      ++f.index;
      place(child_src, child);  // may push a frame; `f` is not used after this
    }
  }

  QPDF& source_;
  pdf::Document& target_;
  IdMap& ids_;
  std::vector<Frame> frames_;
};

/// Copies a value of the source into the target with the given id map.
pdf::Value copy_pdf_object_tree(QPDF& source, pdf::Document& target, QH value, IdMap& ids) {
  return TreeCopier(source, target, ids).copy(value);
}

// ---- Page reading -----------------------------------------------------------------------------

struct PageSource {
  OpenedPdf pdf;
  QH page;
};

std::expected<PageSource, PdfSourceError> open_page(std::span<const std::uint8_t> bytes, std::uint32_t number,
                                                    std::string_view name = {}) {
  auto opened = open_pdf(bytes, name);
  if (!opened) {
    if (opened.error().needs_password) return std::unexpected(PdfSourceError::encrypted());
    return std::unexpected(PdfSourceError::bad_pdf(opened.error().text));
  }
  QPDF& q = *opened->qpdf;
  if (q.getTrailer().hasKey("/Encrypt")) return std::unexpected(PdfSourceError::encrypted());
  QH page = find_page(q, number);
  if (page.isNull() && warned_of_deep_nesting(q)) {
    return std::unexpected(PdfSourceError::bad_pdf(named(
        name, fmt::format("nesting too deep: arrays or dictionaries nested more than {} levels, so its pages cannot be read",
                          kQpdfMaxNesting))));
  }
  if (page.isNull()) return std::unexpected(PdfSourceError::no_such_page(number));
  if (!page.isDictionary()) return std::unexpected(PdfSourceError::bad_pdf("page object is not a dictionary"));
  return PageSource{std::move(*opened), page};
}

std::expected<PdfPageGeometry, PdfSourceError> page_geometry(QH page) {
  auto media = as_rectangle(inherited(page, "/MediaBox"));
  if (!media) return std::unexpected(PdfSourceError::bad_pdf("page has no MediaBox"));
  auto crop = as_rectangle(inherited(page, "/CropBox"));
  int rotate = 0;
  if (QH r = inherited(page, "/Rotate"); r.isInteger()) {
    const long long v = r.getIntValue() % 360;
    rotate = static_cast<int>(v < 0 ? v + 360 : v);
  }
  PdfPageGeometry g = form_placement(crop ? *crop : *media, rotate);
  g.mediaBox = *media;
  g.cropBox = crop;
  g.trimBox = as_rectangle(inherited(page, "/TrimBox"));
  return g;
}

/// Takes decoded stream data, into a buffer or (without one) only counted, and fails (throws) once
/// the total would pass `limit`.
class BoundedSink final : public Pipeline {
 public:
  struct TooLong : std::runtime_error {
    TooLong() : std::runtime_error("decoded content too long") {}
  };
  BoundedSink(std::vector<std::uint8_t>* out, std::uint64_t limit)
      : Pipeline("page content", nullptr), out_(out), limit_(limit) {}
  void write(unsigned char const* data, size_t len) override {
    if (len > limit_ - total_) {
      over_ = true;
      throw TooLong();
    }
    total_ += len;
    if (out_) out_->insert(out_->end(), data, data + len);
  }
  void finish() override {}
  bool over() const { return over_; }
  std::uint64_t total() const { return total_; }

 private:
  std::vector<std::uint8_t>* out_;
  std::uint64_t limit_;
  std::uint64_t total_ = 0;
  bool over_ = false;
};

/// Pipes one content stream's decoded data into `sink`; false when it cannot be decoded (or passes
/// the sink's limit).
bool pipe_decoded(QH part, BoundedSink& sink) {
  try {
    return part.pipeStreamData(&sink, nullptr, 0, qpdf_dl_all, /*suppress_warnings=*/true) && !sink.over();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

/// The decoded page content: the data of every stream of `Contents` in order, each as stored when
/// it cannot be decoded, joined with one line feed after anything collected already. Content that
/// would pass `limit` decoded fails with the budget's text. The streams are decoded twice: once
/// counted, so that content past the limit is refused with nothing kept and content within it
/// goes into a buffer of its exact size.
std::expected<std::vector<std::uint8_t>, PdfSourceError> page_content(QH page, std::uint64_t limit,
                                                                      std::string_view name) {
  std::vector<QH> parts;
  QH contents = page.getKey("/Contents");
  if (contents.isArray()) {
    for (int i = 0; i < contents.getArrayNItems(); ++i) parts.push_back(contents.getArrayItem(i));
  } else {
    parts.push_back(contents);
  }
  std::erase_if(parts, [](QH& part) { return !part.isStream(); });
  const auto too_long = [name] {
    return std::unexpected(PdfSourceError::bad_pdf(named(name, fmt::format("page content decodes to more than {}", kBudgetText))));
  };
  // What each part takes: its decoded size, or its stored size when it does not decode.
  std::vector<bool> decodes(parts.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::uint64_t left = limit - std::min(limit, total + (i > 0 ? 1 : 0));
    BoundedSink counter(nullptr, left);
    decodes[i] = pipe_decoded(parts[i], counter);
    if (counter.over()) return too_long();
    const std::uint64_t size = decodes[i] ? counter.total() : parts[i].getRawStreamData()->getSize();
    if (size > left) return too_long();
    total += size + (i > 0 ? 1 : 0);
  }
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(total));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!out.empty()) out.push_back('\n');
    const std::size_t start = out.size();
    BoundedSink sink(&out, limit - std::min<std::uint64_t>(limit, start));
    if (decodes[i] && pipe_decoded(parts[i], sink)) continue;
    out.resize(start);
    std::shared_ptr<Buffer> data = parts[i].getRawStreamData();
    if (data->getSize() > limit - std::min<std::uint64_t>(limit, out.size())) return too_long();
    out.insert(out.end(), data->getBuffer(), data->getBuffer() + data->getSize());
  }
  return out;
}

template <typename F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return std::unexpected(PdfSourceError::bad_pdf("out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(PdfSourceError::bad_pdf(e.what()));
  }
}

}  // namespace

PdfPageGeometry form_placement(PdfBox b, int rotate) {
  PdfPageGeometry g;
  g.box = b;
  g.rotate = rotate;
  const double w = b.width();
  const double h = b.height();
  switch (rotate) {
    case 90: g.matrix = {0, -1, 1, 0, -b.y0, b.x1}; g.width = h; g.height = w; break;
    case 180: g.matrix = {-1, 0, 0, -1, b.x1, b.y1}; g.width = w; g.height = h; break;
    case 270: g.matrix = {0, 1, -1, 0, b.y1, -b.x0}; g.width = h; g.height = w; break;
    default: g.matrix = {1, 0, 0, 1, -b.x0, -b.y0}; g.width = w; g.height = h; break;
  }
  return g;
}

std::expected<PdfPageGeometry, PdfSourceError> read_pdf_page_geometry(std::span<const std::uint8_t> bytes,
                                                                      std::uint32_t page) {
  return guarded([&]() -> std::expected<PdfPageGeometry, PdfSourceError> {
    auto src = open_page(bytes, page);
    if (!src) return std::unexpected(src.error());
    return page_geometry(src->page);
  });
}

std::expected<PdfFormResult, PdfSourceError> import_pdf_page_xobject(pdf::Document& target,
                                                                     std::span<const std::uint8_t> bytes,
                                                                     std::uint32_t page, std::string_view name) {
  const std::uint32_t first_new = target.next_number();
  auto result = guarded([&]() -> std::expected<PdfFormResult, PdfSourceError> {
    auto src = open_page(bytes, page, name);
    if (!src) return std::unexpected(src.error());
    auto geometry = page_geometry(src->page);
    if (!geometry) return std::unexpected(geometry.error());
    auto content = page_content(src->page, kMaxSourceDecodedBytes - std::min(src->pdf.decoded, kMaxSourceDecodedBytes), name);
    if (!content) return std::unexpected(content.error());

    QPDF& q = *src->pdf.qpdf;
    IdMap ids;
    pdf::Value resources = pdf::Dict{};
    if (QH r = inherited(src->page, "/Resources"); !r.isNull()) resources = copy_pdf_object_tree(q, target, r, ids);
    std::optional<pdf::Value> group;
    if (src->page.hasKey("/Group")) group = copy_pdf_object_tree(q, target, src->page.getKey("/Group"), ids);

    const PdfBox& b = geometry->box;
    const double bbox[4] = {b.x0, b.y0, b.x1, b.y1};
    pdf::Dict form;
    form.set("Type", pdf::name("XObject"))
        .set("Subtype", pdf::name("Form"))
        .set("FormType", 1)
        .set("BBox", pdf::pdf_real_array(bbox))
        .set("Matrix", pdf::pdf_real_array(geometry->matrix))
        .set("Resources", std::move(resources));
    if (group) form.set("Group", std::move(*group));
    const pdf::Ref ref = target.add(pdf::Stream{std::move(form), std::move(*content)});
    return PdfFormResult{ref, geometry->width, geometry->height};
  });
  if (!result) target.truncate(first_new);
  return result;
}

std::optional<double> read_pdf_page_boxes(std::span<const std::uint8_t> bytes, std::uint32_t number) {
  try {
    auto opened = open_pdf(bytes);
    if (!opened) return std::nullopt;
    QH page = find_page(*opened->qpdf, number);
    if (!page.isDictionary()) return std::nullopt;
    auto outer = as_rectangle(inherited(page, "/CropBox"));
    if (!outer) outer = as_rectangle(inherited(page, "/MediaBox"));
    if (!outer) return std::nullopt;
    auto trim = as_rectangle(inherited(page, "/TrimBox"));
    if (!trim) return std::nullopt;
    double m = std::numeric_limits<double>::infinity();
    for (double d : {trim->x0 - outer->x0, trim->y0 - outer->y0, outer->x1 - trim->x1, outer->y1 - trim->y1})
      if (d < m) m = d;
    if (m > 0 && std::isfinite(m)) return m;
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tq::output
