#include "core/cut/cut_layer.hpp"

#include <exception>
#include <functional>
#include <set>
#include <string>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/pdf/pdf_units.hpp"

namespace tq::output {

namespace {

using pdf::Content;
using pdf::Operation;
using pdf::real;

constexpr double kCutLineWidthPt = 0.75;
constexpr std::size_t kMaxParentDepth = 1000;

// The three objects of the spot colour, shared by the direct writer and the round trip.
pdf::Dict cut_tint_function() {
  pdf::Dict fn;
  fn.set("FunctionType", 2);
  fn.set("Domain", pdf::Array{0, 1});
  fn.set("C0", pdf::Array{0, 0, 0, 0});
  fn.set("C1", pdf::Array{0, 1, 0, 0});  // full tint is 100 % magenta in the alternate space
  fn.set("N", 1);
  return fn;
}

pdf::Array cut_colour_space(std::string_view spot, pdf::Ref tint) {
  return pdf::Array{pdf::name("Separation"), pdf::name(spot), pdf::name("DeviceCMYK"), tint};
}

pdf::Dict cut_graphics_state() {
  pdf::Dict gs;
  gs.set("Type", pdf::name("ExtGState"));
  gs.set("OP", true);
  gs.set("op", true);
  gs.set("OPM", 1);
  return gs;
}

// ---- The round trip through qpdf -----------------------------------------------------------

/// Our value as a qpdf object; references are turned into objects of `q` by `lookup`.
QPDFObjectHandle to_qpdf(const pdf::Value& value, const std::function<QPDFObjectHandle(pdf::Ref)>& lookup) {
  struct Visitor {
    const std::function<QPDFObjectHandle(pdf::Ref)>& lookup;
    QPDFObjectHandle operator()(const pdf::Null&) const { return QPDFObjectHandle::newNull(); }
    QPDFObjectHandle operator()(bool b) const { return QPDFObjectHandle::newBool(b); }
    QPDFObjectHandle operator()(std::int64_t i) const { return QPDFObjectHandle::newInteger(i); }
    QPDFObjectHandle operator()(const pdf::Real& r) const { return QPDFObjectHandle::newReal(pdf::format_real(r.value)); }
    QPDFObjectHandle operator()(const pdf::Name& n) const {
      // qpdf escapes blanks and delimiters when it writes a name, but keeps '#' as the start of an
      // escape: give it escaped
      std::string name = "/";
      for (char c : n.bytes) name += c == '#' ? std::string("#23") : std::string(1, c);
      return QPDFObjectHandle::newName(name);
    }
    QPDFObjectHandle operator()(const pdf::String& s) const { return QPDFObjectHandle::newString(s.bytes); }
    QPDFObjectHandle operator()(const pdf::Array& a) const {
      auto out = QPDFObjectHandle::newArray();
      for (const auto& item : a) out.appendItem(std::visit(*this, item.v));
      return out;
    }
    QPDFObjectHandle operator()(const pdf::Dict& d) const {
      auto out = QPDFObjectHandle::newDictionary();
      for (const auto& [key, item] : d.entries) out.replaceKey("/" + key, std::visit(*this, item.v));
      return out;
    }
    QPDFObjectHandle operator()(const pdf::Stream&) const {
      throw std::logic_error("a stream cannot be converted as a direct value");
    }
    QPDFObjectHandle operator()(const pdf::Ref& r) const { return lookup(r); }
  };
  return std::visit(Visitor{lookup}, value.v);
}

/// A copy of the dictionary the value is or refers to; a new empty one for anything else.
QPDFObjectHandle dictionary_copy(QPDFObjectHandle value) {
  if (value.isDictionary()) return value.shallowCopy();
  return QPDFObjectHandle::newDictionary();
}

/// The page's own resources, else the nearest ones inherited through the page tree.
QPDFObjectHandle page_resources(QPDFObjectHandle page) {
  std::set<QPDFObjGen> seen;
  QPDFObjectHandle node = page;
  for (std::size_t depth = 0; depth < kMaxParentDepth && node.isDictionary(); ++depth) {
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;  // a loop in the tree
    QPDFObjectHandle resources = node.getKey("/Resources");
    if (resources.isDictionary()) return resources.shallowCopy();
    node = node.getKey("/Parent");
  }
  return QPDFObjectHandle::newDictionary();
}

/// The page's content streams as a new array (a reference to an array is resolved, not nested).
QPDFObjectHandle page_contents(QPDFObjectHandle page) {
  QPDFObjectHandle contents = page.getKey("/Contents");
  if (contents.isArray()) return QPDFObjectHandle::newArray(contents.getArrayAsVector());
  auto out = QPDFObjectHandle::newArray();
  if (contents.isIndirect()) out.appendItem(contents);
  return out;
}

std::vector<std::uint8_t> cut_layer_round_trip(std::span<const std::uint8_t> pdf_bytes, std::int64_t sheet_height_um,
                                               std::string_view spot, std::span<const CutPath> paths,
                                               std::string& error) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processMemoryFile("converted sheet", reinterpret_cast<const char*>(pdf_bytes.data()), pdf_bytes.size());
  auto pages = QPDFPageDocumentHelper(q).getAllPages();
  if (pages.empty()) {
    error = "no pages";
    return {};
  }
  QPDFObjectHandle page = pages.front().getObjectHandle();

  // The spot colour's objects, in the order the direct writer creates them.
  QPDFObjectHandle tint = q.makeIndirectObject(to_qpdf(cut_tint_function(), nullptr));
  QPDFObjectHandle cs = q.makeIndirectObject(
      to_qpdf(cut_colour_space(spot, pdf::Ref{1, 0}), [&](pdf::Ref) { return tint; }));
  QPDFObjectHandle gs = q.makeIndirectObject(to_qpdf(cut_graphics_state(), nullptr));

  QPDFObjectHandle layer = q.newStream(cut_path_content_text(paths, um_to_pt(sheet_height_um)));

  QPDFObjectHandle resources = page_resources(page);
  QPDFObjectHandle colour_spaces = dictionary_copy(resources.getKey("/ColorSpace"));
  colour_spaces.replaceKey("/" + std::string(kCutColourSpaceName), cs);
  resources.replaceKey("/ColorSpace", colour_spaces);
  QPDFObjectHandle states = dictionary_copy(resources.getKey("/ExtGState"));
  states.replaceKey("/" + std::string(kCutGraphicsStateName), gs);
  resources.replaceKey("/ExtGState", states);

  QPDFObjectHandle contents = page_contents(page);
  if (contents.getArrayNItems() > 0) {
    // the earlier content may leave its graphics state changed: keep the cut layer out of it
    contents.insertItem(0, q.newStream(std::string("q\n")));
    contents.appendItem(q.newStream(std::string("\nQ\n")));
  }
  contents.appendItem(layer);

  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", contents);

  QPDFWriter writer(q);
  writer.setOutputMemory();
  writer.setDeterministicID(true);
  writer.write();
  const auto buffer = writer.getBufferSharedPointer();
  return std::vector<std::uint8_t>(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
}

// What a cut layer's content has before its paths and after them.
Content cut_layer_opening() {
  return {Operation{"q", {}}, Operation{"gs", {pdf::name(kCutGraphicsStateName)}},
          Operation{"CS", {pdf::name(kCutColourSpaceName)}}, Operation{"SCN", {1}},
          Operation{"w", {real(kCutLineWidthPt)}}};
}
Content cut_layer_closing() { return {Operation{"S", {}}, Operation{"Q", {}}}; }

}  // namespace

Content cut_path_content(std::span<const CutPath> paths, double sheet_height_pt) {
  Content ops = cut_layer_opening();
  for (const auto& path : paths) {
    for (std::size_t i = 0; i < path.points.size(); ++i) {
      const auto [x, y] = path.points[i];
      ops.push_back(Operation{i == 0 ? "m" : "l", {real(um_to_pt(x)), real(sheet_height_pt - um_to_pt(y))}});
    }
    if (!path.points.empty()) ops.push_back(Operation{"h", {}});
  }
  pdf::append_content_operations(ops, cut_layer_closing());
  return ops;
}

std::string cut_path_content_text(std::span<const CutPath> paths, double sheet_height_pt) {
  // The opening and the closing hold only fixed names and numbers, which always encode.
  const auto append = [](std::string& text, const Content& ops) {
    if (auto written = pdf::encode_content(ops)) text.append(written->begin(), written->end());
  };
  std::size_t points = 0;
  for (const auto& path : paths) points += path.points.size() + 1;
  std::string text;
  text.reserve(points * 20 + 64);
  append(text, cut_layer_opening());
  text += '\n';
  for (const auto& path : paths) {
    for (std::size_t i = 0; i < path.points.size(); ++i) {
      const auto [x, y] = path.points[i];
      text += pdf::format_real(um_to_pt(x));
      text += ' ';
      text += pdf::format_real(sheet_height_pt - um_to_pt(y));
      text += i == 0 ? " m\n" : " l\n";
    }
    if (!path.points.empty()) text += "h\n";
  }
  append(text, cut_layer_closing());
  return text;
}

std::pair<pdf::Ref, pdf::Ref> add_cut_spot_resources(pdf::Document& document, std::string_view spot) {
  const pdf::Ref tint = document.add(cut_tint_function());
  const pdf::Ref cs = document.add(cut_colour_space(spot, tint));
  const pdf::Ref gs = document.add(cut_graphics_state());
  return {cs, gs};
}

std::expected<std::vector<std::uint8_t>, SheetPdfError> add_cut_layer_to_pdf(std::span<const std::uint8_t> pdf_bytes,
                                                                             std::int64_t sheet_height_um,
                                                                             std::string_view spot,
                                                                             std::span<const CutPath> paths) {
  std::string error;
  try {
    auto bytes = cut_layer_round_trip(pdf_bytes, sheet_height_um, spot, paths, error);
    if (!error.empty()) return std::unexpected(SheetPdfError{error});
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::unexpected(SheetPdfError{"out of memory"});
  } catch (const std::exception& e) {
    return std::unexpected(SheetPdfError{e.what()});
  }
}

}  // namespace tq::output
