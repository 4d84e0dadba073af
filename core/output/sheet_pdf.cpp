#include "core/output/sheet_pdf.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <variant>

#include <fmt/format.h>
#include <tbb/task_group.h>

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

/// The item as it enters the document: a form for a PDF page (imported here, in order), an image
/// for the other sources (prepared beforehand).
std::expected<ItemXObject, std::string> embed_item(pdf::Document& doc, const ArtworkSource& source,
                                                   std::expected<PreparedImage, PdfSourceError>* prepared) {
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
  if (prepared == nullptr) return std::unexpected(pdf_source_error_message(PdfSourceError::bad_pdf("not prepared")));
  if (!*prepared) return std::unexpected(pdf_source_error_message(prepared->error()));
  const ImageXObject image = add_prepared_image(doc, std::move(**prepared));
  const double height = image.height == 0 ? 1.0 : static_cast<double>(image.height);
  return ItemXObject{{}, image.ref, false, 0, 0, static_cast<double>(image.width) / height};
}

/// One distinct item of the sheet, in the order of first appearance.
struct PendingItem {
  const std::string* id = nullptr;
  const ItemSource* source = nullptr;  // null: the item has no source
};

/// The distinct items of the placements in the order they first appear, up to and including the
/// first one without a source (which fails the sheet: nothing after it is embedded).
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

/// Bytes an item's preparation holds while it runs: its decoded planes or its source bytes.
std::uint64_t working_bytes(const ArtworkSource& source) {
  if (const auto* r = std::get_if<RgbaSource>(&source)) {
    return r->raster ? std::uint64_t{r->raster->width} * r->raster->height * 4 : 0;
  }
  if (const auto* t = std::get_if<TiffSource>(&source)) return t->bytes ? t->bytes->size() * 8 : 0;
  if (const auto* j = std::get_if<JpegSource>(&source)) return j->bytes ? j->bytes->size() : 0;
  return 0;
}

/// Raster items are prepared in parallel while the working bytes in flight stay within twice the
/// largest item's (at least this much), so that only a few decoded planes are alive at once however
/// many items a sheet holds.
constexpr std::uint64_t kMinGroupBytes = 64ull << 20;

bool is_raster(const PendingItem& item) {
  return item.source != nullptr && !std::holds_alternative<PdfSource>(item.source->source);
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

  // One XObject per distinct item, named in the order the items first appear, into the document in
  // that order, so that object numbers and names do not depend on the threads.
  PreparedImages own;
  PreparedImages& prepared = input.prepared ? *input.prepared : own;
  if (!input.prepared) prepared = prepare_sheet_images(input.placements, input.sources);
  std::map<std::string, ItemXObject> items;
  std::vector<const ItemXObject*> named;
  for (const PendingItem& p : pending_items(input.placements, input.sources)) {
    if (p.source == nullptr) return failure(fmt::format("no source for item {}", *p.id));
    const auto image = is_raster(p) ? prepared.find(*p.id) : prepared.end();
    auto item = embed_item(doc, p.source->source, image == prepared.end() ? nullptr : &image->second);
    if (image != prepared.end()) prepared.erase(image);
    if (!item) return failure(fmt::format("item {}: {}", *p.id, item.error()));
    item->name = fmt::format("It{}", named.size());
    named.push_back(&items.emplace(*p.id, std::move(*item)).first->second);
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
  if (input.sink != nullptr) {
    if (auto saved = pdf::save_to(std::move(doc), *input.sink); !saved) return failure(std::move(saved.error()));
    return std::vector<std::uint8_t>();
  }
  auto bytes = pdf::save(std::move(doc));
  if (!bytes) return failure(std::move(bytes.error()));
  return std::move(*bytes);
}

}  // namespace

PreparedImages prepare_sheet_images(std::span<const job::Placement* const> placements, const ItemSources* sources) {
  std::vector<PendingItem> raster;
  for (const PendingItem& p : pending_items(placements, sources)) {
    if (is_raster(p)) raster.push_back(p);
  }
  std::uint64_t largest = 0;
  for (const PendingItem& p : raster) largest = std::max(largest, working_bytes(p.source->source));
  const std::uint64_t budget = std::max(2 * largest, kMinGroupBytes);
  std::vector<std::expected<PreparedImage, PdfSourceError>> made(raster.size(), std::unexpected(PdfSourceError::bad_pdf("not prepared")));
  // A sliding window in item order: an item starts once the planes in flight leave room for its
  // own (or when nothing else runs); each finished item starts the ones that now fit. Nothing
  // waits but the caller at the end, and every result has its own slot.
  tbb::task_group group;
  std::mutex lock;
  std::size_t next = 0;
  std::uint64_t in_flight = 0;
  std::function<void(std::uint64_t)> admit = [&](std::uint64_t done_bytes) {
    std::vector<std::size_t> start;
    {
      const std::lock_guard hold(lock);
      in_flight -= done_bytes;
      while (next < raster.size()) {
        const std::uint64_t b = working_bytes(raster[next].source->source);
        if (in_flight != 0 && in_flight + b > budget) break;
        in_flight += b;
        start.push_back(next++);
      }
    }
    for (const std::size_t i : start) {
      group.run([&, i] {
        made[i] = prepare_raster_image(raster[i].source->source);
        admit(working_bytes(raster[i].source->source));
      });
    }
  };
  admit(0);
  group.wait();
  PreparedImages out;
  for (std::size_t i = 0; i < raster.size(); ++i) out.insert_or_assign(*raster[i].id, std::move(made[i]));
  return out;
}

std::expected<std::vector<std::uint8_t>, SheetPdfError> write_sheet_pdf(const SheetPdfInput& input) {
  try {
    return build_sheet_pdf(input);
  } catch (const std::bad_alloc&) {
    return failure("out of memory");
  }
}

}  // namespace tq::output
