#include "core/output/sheet_pdf.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <variant>

#include <fmt/format.h>

#include "core/output/cut_layer.hpp"
#include "core/output/density_bars_pdf.hpp"
#include "core/output/flate.hpp"
#include "core/output/marks_pdf.hpp"
#include "core/output/pdf.hpp"
#include "core/output/pdf_import.hpp"
#include "core/output/pdf_units.hpp"
#include "core/output/raster_embed.hpp"

namespace tq::output {

namespace {

using pdf::Content;
using pdf::Operation;
using pdf::real;

constexpr double kRadiansPerDegree = 0.017453292519943295;

/// One embedded item: its resource name, object, form size (forms only) and aspect ratio.
struct ItemXObject {
  std::string name;
  pdf::Ref ref;
  bool form = false;
  double formWidth = 0;
  double formHeight = 0;
  double aspect = 1;
};

std::unexpected<SheetPdfError> failure(std::string text) { return std::unexpected(SheetPdfError{std::move(text)}); }

/// Embeds one item's source: an image for JPEG, TIFF and RGBA, a form for a PDF page.
std::expected<ItemXObject, std::string> embed_item(pdf::Document& doc, const ArtworkSource& source) {
  if (const auto* page = std::get_if<PdfSource>(&source)) {
    if (!page->bytes) return std::unexpected(pdf_source_error_message(PdfSourceError::bad_pdf("no data")));
    auto form = import_pdf_page_xobject(doc, *page->bytes, page->page);
    if (!form) return std::unexpected(pdf_source_error_message(form.error()));
    if (!(form->width > 0) || !(form->height > 0)) {
      // a form of no area cannot be scaled to the unit square
      return std::unexpected(pdf_source_error_message(PdfSourceError::bad_pdf("page box has no area")));
    }
    return ItemXObject{{}, form->ref, true, form->width, form->height, form->width / std::max(form->height, 1e-9)};
  }
  auto image = raster_to_image_xobject(doc, source);
  if (!image) return std::unexpected(pdf_source_error_message(image.error()));
  const double height = image->height == 0 ? 1.0 : static_cast<double>(image->height);
  return ItemXObject{{}, image->ref, false, 0, 0, static_cast<double>(image->width) / height};
}

/// The operations that draw one copy: turned about the centre of its box, the shown part of the
/// source filling the drawn size.
void draw_placement(Content& ops, const job::Placement& p, const ItemXObject& item,
                    const std::optional<SourceCrop>& crop, const std::optional<job::BoxSize>& known_size,
                    double sheet_height_pt) {
  const double w = um_to_pt(p.wUm);
  const double h = um_to_pt(p.hUm);
  const double a = p.rotationDeg * kRadiansPerDegree;
  const double x0 = crop ? crop->x0 : 0.0;
  const double y0 = crop ? crop->y0 : 0.0;
  const double fw = crop ? std::max(crop->fw, 1e-9) : 1.0;
  const double fh = crop ? std::max(crop->fh, 1e-9) : 1.0;

  double dw = w;
  double dh = h;
  const int q = p.rotationDeg % 180;
  if (q == 90) {
    dw = h;
    dh = w;
  } else if (q != 0) {
    const double k = std::max(item.aspect * fw / fh, 1e-6);
    if (const auto stretched = job::stretched_piece_size(p.wUm, p.hUm, p.rotationDeg, k, known_size)) {
      dw = um_to_pt(stretched->wUm);
      dh = um_to_pt(stretched->hUm);
    } else {
      dh = w / (std::abs(std::cos(a)) * k + std::abs(std::sin(a)));
      dw = k * dh;
    }
  }
  const double sx = dw / fw;
  const double sy = dh / fh;

  ops.push_back(Operation{"q", {}});
  ops.push_back(Operation{"cm",
                          {real(std::cos(a)), real(-std::sin(a)), real(std::sin(a)), real(std::cos(a)),
                           real(w / 2 + um_to_pt(p.xUm)), real(sheet_height_pt - (h / 2 + um_to_pt(p.yUm)))}});
  ops.push_back(Operation{"cm", {1, 0, 0, 1, real(-dw / 2), real(-dh / 2)}});
  if (crop) {
    ops.push_back(Operation{"re", {0, 0, real(dw), real(dh)}});
    ops.push_back(Operation{"W", {}});
    ops.push_back(Operation{"n", {}});
  }
  ops.push_back(Operation{"cm", {real(sx), 0, 0, real(sy), real(-x0 * sx), real(-(1 - y0 - fh) * sy)}});
  if (item.form) ops.push_back(Operation{"cm", {real(1 / item.formWidth), 0, 0, real(1 / item.formHeight), 0, 0}});
  ops.push_back(Operation{"Do", {pdf::name(item.name)}});
  ops.push_back(Operation{"Q", {}});
}

/// Colour components of an ICC profile from its data colour space signature.
int profile_components(const std::vector<std::uint8_t>& profile) {
  if (profile.size() < 20) return 3;
  const std::string_view signature(reinterpret_cast<const char*>(profile.data()) + 16, 4);
  if (signature == "GRAY") return 1;
  if (signature == "CMYK") return 4;
  return 3;
}

pdf::Ref add_output_intent(pdf::Document& doc, const std::vector<std::uint8_t>& profile) {
  pdf::Stream stream;
  stream.dict.set("N", profile_components(profile));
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

std::expected<std::vector<std::uint8_t>, SheetPdfError> build_sheet_pdf(const SheetPdfInput& input) {
  pdf::Document doc;
  doc.version = "1.5";

  // One XObject per distinct item, named in the order the items first appear.
  std::map<std::string, ItemXObject> items;
  std::vector<const ItemXObject*> named;
  for (const job::Placement* p : input.placements) {
    if (items.contains(p->itemId)) continue;
    const ItemSource* source = nullptr;
    if (input.sources != nullptr) {
      const auto it = input.sources->find(p->itemId);
      if (it != input.sources->end()) source = &it->second;
    }
    if (source == nullptr) return failure(fmt::format("no source for item {}", p->itemId));
    auto item = embed_item(doc, source->source);
    if (!item) return failure(fmt::format("item {}: {}", p->itemId, item.error()));
    item->name = fmt::format("It{}", named.size());
    named.push_back(&items.emplace(p->itemId, std::move(*item)).first->second);
  }

  const double sheet_width_pt = um_to_pt(input.sheetWidthUm);
  const double sheet_height_pt = um_to_pt(input.sheetHeightUm);
  Content ops;
  for (const job::Placement* p : input.placements) {
    std::optional<job::BoxSize> known;
    if (input.itemSizeUm != nullptr) {
      if (const auto it = input.itemSizeUm->find(p->itemId); it != input.itemSizeUm->end()) known = it->second;
    }
    draw_placement(ops, *p, items.at(p->itemId), input.sources->at(p->itemId).crop, known, sheet_height_pt);
  }
  if (input.densityBarsUm) {
    write_density_bars_pdf(ops, input.sheetWidthUm, input.sheetHeightUm, *input.densityBarsUm,
                           input.densityBarsOffsetUm);
  }
  if (input.marks) write_marks_pdf(ops, input.sheetWidthUm, input.sheetHeightUm, *input.marks);

  pdf::Dict resources;
  if (!named.empty()) {
    pdf::Dict xobjects;
    for (const ItemXObject* item : named) xobjects.set(item->name, item->ref);
    resources.set("XObject", std::move(xobjects));
  }
  pdf::Dict font;
  font.set("Type", pdf::name("Font"));
  font.set("Subtype", pdf::name("Type1"));
  font.set("BaseFont", pdf::name("Helvetica"));
  resources.set("Font", pdf::Dict{{{kMarksFontName, doc.add(std::move(font))}}});
  pdf::Dict states;
  if (input.cutSpot && input.cutLayerInPdf) {
    const auto [cs, gs] = add_cut_spot_resources(doc, *input.cutSpot);
    resources.set("ColorSpace", pdf::Dict{{{std::string(kCutColourSpaceName), cs}}});
    states.set(std::string(kCutGraphicsStateName), gs);
    pdf::append_content_operations(ops, cut_path_content(input.cutPaths, sheet_height_pt));
  }
  resources.set("ExtGState", std::move(states));

  auto content = pdf::encode_content(ops);
  if (!content) return failure(std::move(content.error()));
  const pdf::Ref contents = doc.add(pdf::Stream{{}, std::move(*content)});
  const pdf::Ref resources_ref = doc.add(std::move(resources));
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

  pdf::compress_unfiltered_streams(doc);
  auto bytes = pdf::save(doc);
  if (!bytes) return failure(std::move(bytes.error()));
  return std::move(*bytes);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, SheetPdfError> write_sheet_pdf(const SheetPdfInput& input) {
  try {
    return build_sheet_pdf(input);
  } catch (const std::bad_alloc&) {
    return failure("out of memory");
  }
}

}  // namespace tq::output
