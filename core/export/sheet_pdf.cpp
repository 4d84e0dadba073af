/*
 * Turns the placements of one sheet into a one-page PDF, returned as bytes or written to a sink.
 * Each distinct item becomes one XObject, and the page content draws it once per placement,
 * followed by density bars, marks and the cut layer. `pending_items` fixes the item order, and
 * both the content made ahead and the document number their resource names by it, so the names
 * agree. `prepare_sheet_content` can draw the page content before the document exists;
 * `build_sheet_pdf` accepts it if the shapes it assumed equal those embedded. Failures travel as
 * `std::expected` values, and running out of memory becomes one at the public entry points.
 */
#include "core/export/sheet_pdf.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "core/cut/cut_layer.hpp"
#include "core/export/export_ahead.hpp"
#include "core/marks/density_bars_pdf.hpp"
#include "core/marks/marks_pdf.hpp"
#include "core/pdf/flate.hpp"
#include "core/pdf/pdf.hpp"
#include "core/pdf/pdf_import.hpp"
#include "core/pdf/pdf_units.hpp"
#include "core/pdf/raster_embed.hpp"

namespace tq::output {

namespace {

using pdf::Content;
using pdf::Operation;
using pdf::real;

constexpr double kRadiansPerDegree = 0.017453292519943295;

/// One embedded item: its shape (resource name, form size for forms, aspect ratio) and its object.
struct ItemXObject {
  // `embed_item` leaves the name in it empty; `build_sheet_pdf` sets it once the item has its
  // number.
  SheetItemShape shape;
  pdf::Ref ref;
};

std::unexpected<SheetPdfError> failure(std::string text) { return std::unexpected(SheetPdfError{std::move(text)}); }

// An image already fills the unit square, so the form size stays 0 and just the pixel aspect
// counts: 300 by 200 gives 1.5. A height of 0 is taken as 1 to keep the division finite.
SheetItemShape raster_shape(std::uint32_t width, std::uint32_t height) {
  const double h = height == 0 ? 1.0 : static_cast<double>(height);
  return SheetItemShape{{}, false, 0, 0, static_cast<double>(width) / h};
}

// Keeps the form's own size because `draw_placement` divides by it to bring the form down to the
// unit square.
SheetItemShape form_shape(const PdfFormResult& form) {
  return SheetItemShape{{}, true, form.width, form.height, form.width / std::max(form.height, 1e-9)};
}

/// The item as it enters the document: a form for a PDF page (imported here, in order), an image
/// for the other sources (prepared beforehand).
std::expected<ItemXObject, std::string> embed_item(pdf::Document& doc, const ArtworkSource& source,
                                                   std::expected<PreparedImage, PdfSourceError>* prepared) {
  if (const auto* page = std::get_if<PdfSource>(&source)) {
    if (!page->bytes) return std::unexpected(pdf_source_error_message(PdfSourceError::bad_pdf("no data")));
    auto form = import_pdf_page_xobject(doc, *page->bytes, page->page, page->name);
    if (!form) return std::unexpected(pdf_source_error_message(form.error()));
    // Written as a negation so that a NaN size fails too, which `<= 0` would let through.
    if (!(form->width > 0) || !(form->height > 0)) {
      // a form of no area cannot be scaled to the unit square
      return std::unexpected(pdf_source_error_message(PdfSourceError::bad_pdf("page box has no area")));
    }
    return ItemXObject{form_shape(*form), form->ref};
  }
  // Null means that no image was found for the item; an image that was tried and failed arrives as
  // an error and keeps its own message below.
  if (prepared == nullptr) return std::unexpected(pdf_source_error_message(PdfSourceError::bad_pdf("not prepared")));
  if (!*prepared) return std::unexpected(pdf_source_error_message(prepared->error()));
  const ImageXObject image = add_prepared_image(doc, std::move(**prepared));
  return ItemXObject{raster_shape(image.width, image.height), image.ref};
}

/// The operations that draw one copy: turned about the centre of its box, the shown part of the
/// source filling the drawn size.
void draw_placement(Content& ops, const job::Placement& p, const SheetItemShape& item,
                    const std::optional<SourceCrop>& crop, const std::optional<job::BoxSize>& known_size,
                    double sheet_height_pt) {
  const double w = um_to_pt(p.wUm);
  const double h = um_to_pt(p.hUm);
  const double a = p.rotationDeg * kRadiansPerDegree;
  const double x0 = crop ? crop->x0 : 0.0;
  const double y0 = crop ? crop->y0 : 0.0;
  // The crop is in fractions of the source, the whole source being 0, 0, 1, 1. The floor keeps the
  // divisions by `fw` and `fh` below finite.
  const double fw = crop ? std::max(crop->fw, 1e-9) : 1.0;
  const double fh = crop ? std::max(crop->fh, 1e-9) : 1.0;

  double dw = w;
  double dh = h;
  // At 0 and 180 degrees the box is the drawn size itself; at 90 and 270 (270 % 180 = 90) its
  // sides are swapped. At other angles the box is larger than the piece, whose size has to be
  // worked out.
  const int q = p.rotationDeg % 180;
  if (q == 90) {
    dw = h;
    dh = w;
  } else if (q != 0) {
    // Aspect of the shown part, not of the whole source: a source of aspect 1.5 cropped to half
    // its width and full height gives 1.5 * 0.5 / 1 = 0.75.
    const double k = std::max(item.aspect * fw / fh, 1e-6);
    if (const auto stretched = job::stretched_piece_size(p.wUm, p.hUm, p.rotationDeg, k, known_size)) {
      dw = um_to_pt(stretched->wUm);
      dh = um_to_pt(stretched->hUm);
    } else {
      // Solves box width = dw * |cos| + dh * |sin| with dw = k * dh. For k = 2, 30 degrees and w =
      // 100: dh = 100 / (0.866 * 2 + 0.5) = 44.8 and dw = 89.6. The box height plays no part here.
      dh = w / (std::abs(std::cos(a)) * k + std::abs(std::sin(a)));
      dw = k * dh;
    }
  }
  // Size the whole source must have for its shown part to fill dw by dh: with fw = 0.5 and dw =
  // 100 the source is drawn 200 wide.
  const double sx = dw / fw;
  const double sy = dh / fh;

  ops.push_back(Operation{"q", {}});
  // Puts the origin at the centre of the box and turns clockwise for positive angles. Placements
  // measure y downwards from the top of the sheet, PDF upwards from the bottom, hence the
  // subtraction from the sheet height.
  ops.push_back(Operation{"cm",
                          {real(std::cos(a)), real(-std::sin(a)), real(std::sin(a)), real(std::cos(a)),
                           real(w / 2 + um_to_pt(p.xUm)), real(sheet_height_pt - (h / 2 + um_to_pt(p.yUm)))}});
  // Moves the origin from the centre to the lower left corner of the piece, so that the clip and
  // the source offset below count from 0.
  ops.push_back(Operation{"cm", {1, 0, 0, 1, real(-dw / 2), real(-dh / 2)}});
  if (crop) {
    // The clip is set before the source is scaled, so its rectangle is in points. `n` ends the
    // path without painting it, which is what makes `W` take effect.
    ops.push_back(Operation{"re", {0, 0, real(dw), real(dh)}});
    ops.push_back(Operation{"W", {}});
    ops.push_back(Operation{"n", {}});
  }
  // `y0` counts from the top of the source but the unit square has y upwards, so the shown part
  // starts at 1 - y0 - fh. With y0 = 0.25, fh = 0.5 and dh = 100, sy is 200 and the source is
  // shifted down by 50.
  ops.push_back(Operation{"cm", {real(sx), 0, 0, real(sy), real(-x0 * sx), real(-(1 - y0 - fh) * sy)}});
  // Images are drawn in the unit square, forms in their own units; without this step a form would
  // come out larger by the factor of its own width and height.
  if (item.form) ops.push_back(Operation{"cm", {real(1 / item.formWidth), 0, 0, real(1 / item.formHeight), 0, 0}});
  ops.push_back(Operation{"Do", {pdf::name(item.name)}});
  ops.push_back(Operation{"Q", {}});
}

/// Colour components of an ICC profile from its data colour space signature.
int profile_components(const std::vector<std::uint8_t>& profile) {
  // The signature sits in bytes 16 to 19 of the ICC header. A profile too short to hold it, or
  // with another signature, counts as three components.
  if (profile.size() < 20) return 3;
  const std::string_view signature(reinterpret_cast<const char*>(profile.data()) + 16, 4);
  if (signature == "GRAY") return 1;
  if (signature == "CMYK") return 4;
  return 3;
}

pdf::Ref add_output_intent(pdf::Document& doc, const std::vector<std::uint8_t>& profile) {
  pdf::Stream stream;
  stream.dict.set("N", profile_components(profile));
  // The data is deflated here already; with the filter named, the later compression pass leaves
  // the stream alone.
  stream.dict.set("Filter", pdf::name("FlateDecode"));
  stream.data = flate_stream(profile);
  const pdf::Ref icc = doc.add(std::move(stream));
  pdf::Dict intent;
  intent.set("Type", pdf::name("OutputIntent"));
  intent.set("S", pdf::name("GTS_PDFX"));
  intent.set("OutputConditionIdentifier", pdf::literal("Custom"));
  intent.set("Info", pdf::literal("Printer profile embedded by Tessaran"));
  intent.set("DestOutputProfile", icc);
  return doc.add(std::move(intent));
}

/// The page content of the sheet for these item shapes: every copy, the density bars, the marks
/// and, when this file is final, the cut layer.
std::expected<std::vector<std::uint8_t>, std::string> sheet_content_data(
    const SheetPdfInput& input, const std::map<std::string, SheetItemShape>& shapes) {
  const double sheet_height_pt = um_to_pt(input.sheetHeightUm);
  Content ops;
  for (const job::Placement* p : input.placements) {
    std::optional<job::BoxSize> known;
    if (input.itemSizeUm != nullptr) {
      if (const auto it = input.itemSizeUm->find(p->itemId); it != input.itemSizeUm->end()) known = it->second;
    }
    // `at` throws for an unknown item. Both callers have returned an error by now if an item lacks
    // a source, so each placement finds its shape and its source.
    draw_placement(ops, *p, shapes.at(p->itemId), input.sources->at(p->itemId).crop, known, sheet_height_pt);
  }
  if (input.densityBarsUm) {
    write_density_bars_pdf(ops, input.sheetWidthUm, input.sheetHeightUm, *input.densityBarsUm,
                           input.densityBarsOffsetUm);
  }
  if (input.marks) write_marks_pdf(ops, input.sheetWidthUm, input.sheetHeightUm, *input.marks);
  auto data = pdf::encode_content(ops);
  // An encoding error skips this block and is returned as it is.
  if (data && input.cutSpot && input.cutLayerInPdf) {
    // The cut layer's operations follow as their text, on a line of their own.
    const std::string cut = cut_path_content_text(input.cutPaths, sheet_height_pt);
    data->reserve(data->size() + 1 + cut.size());
    if (!ops.empty()) data->push_back('\n');
    data->insert(data->end(), cut.begin(), cut.end());
  }
  return data;
}

// Objects are added in a fixed order: items, font and cut resources, content, page, catalog. With
// a sink the result is an empty vector, which means success.
std::expected<std::vector<std::uint8_t>, SheetPdfError> build_sheet_pdf(const SheetPdfInput& input) {
  pdf::Document doc;
  doc.version = "1.5";

  // One XObject per distinct item, named in the order the items first appear, into the document in
  // that order, so that object numbers and names do not depend on the threads.
  PreparedImages own;
  // A set handed in by the caller is used in place and loses its images as they enter the
  // document. `own` is filled if there is neither such a set nor `awaitImage`.
  PreparedImages& prepared = input.prepared ? *input.prepared : own;
  if (!input.prepared && !input.awaitImage) prepared = prepare_sheet_images(input.placements, input.sources);
  // A file that goes out as its items come: the objects before `written` are in it already.
  std::optional<pdf::DocumentSaver> saver;
  if (input.sink != nullptr && input.awaitImage) saver.emplace(*input.sink);
  // Number of the first object not yet written; PDF reserves object 0, so counting starts at 1.
  std::uint32_t written = 1;
  std::map<std::string, ItemXObject> items;
  // Pointers into `items` stay valid while more are inserted, because `std::map` does not move its
  // nodes.
  std::vector<const ItemXObject*> named;
  for (const PendingItem& p : pending_items(input.placements, input.sources)) {
    if (p.source == nullptr) return failure(fmt::format("no source for item {}", *p.id));
    std::optional<std::expected<PreparedImage, PdfSourceError>> image;
    // `awaitImage` takes precedence over a prepared set. PDF pages pass through both branches
    // without an image, as `embed_item` imports them itself.
    if (is_raster(p) && input.awaitImage) {
      image = input.awaitImage(*p.id);
    } else if (const auto found = is_raster(p) ? prepared.find(*p.id) : prepared.end(); found != prepared.end()) {
      image = std::move(found->second);
      prepared.erase(found);
    }
    auto item = embed_item(doc, p.source->source, image ? &*image : nullptr);
    if (!item) return failure(fmt::format("item {}: {}", *p.id, item.error()));
    item->shape.name = fmt::format("It{}", named.size());
    named.push_back(&items.emplace(*p.id, std::move(*item)).first->second);
    if (saver) {
      // The item's objects are final: compressed as the end would, they go out now.
      pdf::compress_unfiltered_streams(doc, written);
      if (auto done = saver->write_objects(doc, doc.next_number()); !done) return failure(std::move(done.error()));
      // If the item added objects 1 to 3, the next number is 4 and the next round starts there.
      // Nothing may change an object below this number afterwards.
      written = doc.next_number();
    }
  }

  const double sheet_width_pt = um_to_pt(input.sheetWidthUm);
  const double sheet_height_pt = um_to_pt(input.sheetHeightUm);
  pdf::Dict resources;
  if (!named.empty()) {
    pdf::Dict xobjects;
    for (const ItemXObject* item : named) xobjects.set(item->shape.name, item->ref);
    resources.set("XObject", std::move(xobjects));
  }
  pdf::Dict font;
  // Helvetica is one of the standard PDF fonts, so no font file is embedded.
  font.set("Type", pdf::name("Font"));
  font.set("Subtype", pdf::name("Type1"));
  font.set("BaseFont", pdf::name("Helvetica"));
  resources.set("Font", pdf::Dict{{{kMarksFontName, doc.add(std::move(font))}}});
  pdf::Dict states;
  // The same condition as in `sheet_content_data`: the colour space and graphics state must be
  // present whenever the cut layer's text is. Change both together.
  if (input.cutSpot && input.cutLayerInPdf) {
    const auto [cs, gs] = add_cut_spot_resources(doc, *input.cutSpot);
    resources.set("ColorSpace", pdf::Dict{{{std::string(kCutColourSpaceName), cs}}});
    states.set(std::string(kCutGraphicsStateName), gs);
  }
  resources.set("ExtGState", std::move(states));

  // The content made ahead serves when it was drawn for the shapes the items have now.
  std::map<std::string, SheetItemShape> shapes;
  for (const auto& [id, item] : items) shapes.emplace(id, item.shape);
  pdf::Stream content_stream;
  // The comparison covers names, form sizes and aspects, since the drawing operations depend on
  // all of them. The stream is moved out, so content made ahead serves one document.
  if (input.content != nullptr && input.content->shapes == shapes) {
    content_stream = std::move(input.content->stream);
  } else {
    auto content = sheet_content_data(input, shapes);
    if (!content) return failure(std::move(content.error()));
    content_stream = pdf::Stream({}, std::move(*content));
  }
  const pdf::Ref contents = doc.add(std::move(content_stream));
  const pdf::Ref resources_ref = doc.add(std::move(resources));
  // The page names its parent and the page tree names its kids, so the tree's number is reserved
  // first and its dictionary filled in once the page has a reference.
  const pdf::Ref tree = doc.reserve();
  pdf::Dict page;
  page.set("Type", pdf::name("Page"));
  page.set("Parent", tree);
  page.set("MediaBox", pdf::Array{0, 0, real(sheet_width_pt), real(sheet_height_pt)});
  page.set("Contents", contents);
  page.set("Resources", resources_ref);
  const pdf::Ref page_ref = doc.add(std::move(page));
  pdf::Dict pages;
  pages.set("Type", pdf::name("Pages"));
  pages.set("Kids", pdf::Array{page_ref});
  pages.set("Count", 1);
  doc.set(tree, std::move(pages));

  pdf::Dict catalog;
  catalog.set("Type", pdf::name("Catalog"));
  catalog.set("Pages", tree);
  if (input.printerProfile) catalog.set("OutputIntents", pdf::Array{add_output_intent(doc, *input.printerProfile)});
  doc.trailer.set("Root", doc.add(std::move(catalog)));

  // Starts at `written` because earlier objects have already gone out; without a saver that is 1,
  // so the whole document is covered.
  pdf::compress_unfiltered_streams(doc, written);
  if (saver) {
    if (auto saved = saver->finish(doc); !saved) return failure(std::move(saved.error()));
    return std::vector<std::uint8_t>();
  }
  if (input.sink != nullptr) {
    if (auto saved = pdf::save_to(std::move(doc), *input.sink); !saved) return failure(std::move(saved.error()));
    return std::vector<std::uint8_t>();
  }
  auto bytes = pdf::save(std::move(doc));
  if (!bytes) return failure(std::move(bytes.error()));
  return std::move(*bytes);
}

}  // namespace

// Items drawn as A, B, A, C give A, B, C; if B has no source the list ends with B, so callers meet
// the missing source as the last entry. The entries point into the placements and the sources,
// which must outlive them.
std::vector<PendingItem> pending_items(std::span<const job::Placement* const> placements, const ItemSources* sources) {
  std::vector<PendingItem> pending;
  std::set<std::string_view> seen;
  for (const job::Placement* p : placements) {
    if (!seen.insert(p->itemId).second) continue;
    PendingItem item{&p->itemId, nullptr};
    if (sources != nullptr) {
      const auto it = sources->find(p->itemId);
      if (it != sources->end()) item.source = &it->second;
    }
    pending.push_back(item);
    if (item.source == nullptr) break;
  }
  return pending;
}

bool is_raster(const PendingItem& item) {
  return item.source != nullptr && !std::holds_alternative<PdfSource>(item.source->source);
}

// Must name the items and derive their shapes just as `build_sheet_pdf` does, otherwise the
// comparison there fails and the content is drawn a second time.
std::expected<SheetContent, SheetPdfError> prepare_sheet_content(const SheetPdfInput& input) {
  try {
    SheetContent out;
    std::size_t n = 0;
    for (const PendingItem& p : pending_items(input.placements, input.sources)) {
      if (p.source == nullptr) return failure(fmt::format("no source for item {}", *p.id));
      SheetItemShape shape;
      if (const auto* page = std::get_if<PdfSource>(&p.source->source)) {
        // The form's size, from the page's boxes: its content is decoded once, by the document.
        if (!page->bytes) return failure("no data");
        auto geometry = read_pdf_page_geometry(*page->bytes, page->page);
        if (!geometry || !(geometry->width > 0) || !(geometry->height > 0)) return failure("page box");
        // The reference stays empty, as `form_shape` reads just the width and height.
        shape = form_shape(PdfFormResult{{}, geometry->width, geometry->height});
      } else {
        const auto size = raster_source_size(p.source->source);
        if (!size) return failure("raster size");
        shape = raster_shape(size->first, size->second);
      }
      shape.name = fmt::format("It{}", n++);
      out.shapes.emplace(*p.id, std::move(shape));
    }
    auto data = sheet_content_data(input, out.shapes);
    if (!data) return failure(std::move(data.error()));
    out.stream = pdf::Stream({}, std::move(*data));
    // The document's compression pass, done here (it leaves a stream with a filter alone; one
    // left unfiltered is tried again, to the same result).
    pdf::compress_unfiltered_stream(out.stream);
    return out;
  } catch (const std::bad_alloc&) {
    return failure("out of memory");
  }
}

// The result points at `sources` and at `options.itemSizeUm`, so both must outlive it. The sink,
// the prepared images, `awaitImage` and the content made ahead are left for the caller to set.
SheetPdfInput sheet_pdf_input(const ExportOptions& options, const job::Sheet& sheet,
                              std::span<const job::Placement* const> placements, const ItemSources& sources,
                              std::span<const CutPath> cut_paths, bool defer_cut_layer) {
  SheetPdfInput input;
  input.densityBarsUm = options.decorations.densityBarsUm;
  input.densityBarsOffsetUm = options.decorations.densityBarsOffsetUm;
  input.marks = build_sheet_marks(options, sheet);
  input.placements = placements;
  input.sources = &sources;
  input.itemSizeUm = &options.itemSizeUm;
  input.sheetWidthUm = sheet.widthUm;
  input.sheetHeightUm = sheet.heightUm;
  if (options.cutSpot && options.cutInPdf) {
    input.cutSpot = options.cutSpot;
    input.cutPaths = cut_paths;
  }
  input.printerProfile = options.printerProfile;
  // A deferred cut layer leaves `cutSpot` set; this flag alone then keeps the layer and its
  // resources out of the PDF.
  input.cutLayerInPdf = !defer_cut_layer;
  return input;
}

std::expected<std::vector<std::uint8_t>, SheetPdfError> write_sheet_pdf(const SheetPdfInput& input) {
  try {
    return build_sheet_pdf(input);
  } catch (const std::bad_alloc&) {
    return failure("out of memory");
  }
}

}  // namespace tq::output
