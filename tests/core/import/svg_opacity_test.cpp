/*
 * Checks that folding an element's opacity into its paint leaves the picture the same to within
 * rounding. Small documents are built as strings and passed to fold_svg_opacity, which returns
 * rewritten text, or nothing when it folds nothing or refuses the input. Source and rewritten text
 * are then drawn by librsvg on a cairo surface, bypassing the import, and compared byte by byte.
 * Later tests cover entity references, documents that must be refused, and the result as seen
 * through svg_to_raster.
 */
#include "core/import/svg_opacity.hpp"

#include <gtest/gtest.h>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/import/svg.hpp"

namespace tq::import {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The prolog goes ahead of the root element because a DOCTYPE is only legal there. The 120 × 120
// size must match the viewport in render. Attributes are single-quoted, which also tells source
// text apart from the double quotes the fold writes.
std::string doc(const std::string& body, const std::string& prolog = "") {
  return prolog + "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='120' "
                  "height='120'>" + body + "</svg>";
}

// The renderer's own drawing of the bytes as they are, premultiplied, at twice the size: what the
// import drew before any opacity was folded.
std::vector<std::uint8_t> render(const std::string& text) {
  GError* error = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
  if (h == nullptr) {
    // The function returns a value, so a fatal ASSERT cannot be used here; the failure is recorded
    // and an empty buffer returned.
    ADD_FAILURE() << (error ? error->message : "no handle");
    return {};
  }
  rsvg_handle_set_dpi(h, 96.0);
  const int side = 240;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(s);
  // Maps the 120-unit document onto the 240-pixel surface, so edges fall on more pixels and
  // differences in anti-aliasing have more places to show.
  cairo_scale(cr, 2, 2);
  const RsvgRectangle viewport{0, 0, 120, 120};
  EXPECT_TRUE(rsvg_handle_render_document(h, cr, &viewport, &error));
  cairo_destroy(cr);
  // Cairo requires a flush before the pixel memory is read directly.
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  // Rows are stride bytes apart, so the buffer spans stride × side. It belongs to the surface and
  // has to be copied before the surface is destroyed.
  std::vector<std::uint8_t> out(data, data + static_cast<std::size_t>(cairo_image_surface_get_stride(s)) * side);
  cairo_surface_destroy(s);
  g_object_unref(h);
  return out;
}

int max_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // 256 is one more than two bytes can differ by, so a size mismatch fails whatever tolerance the
  // caller uses.
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

// Every case gets these definitions, whether it refers to them or not. None of them has an opacity
// attribute (stop-opacity is a different property), so whether a case folds depends on its body
// alone.
const std::string kDefs =
    "<defs><linearGradient id='lg' x2='1'><stop offset='0' stop-color='#f80'/><stop offset='1' stop-color='#08f' "
    "stop-opacity='0.4'/></linearGradient><radialGradient id='rg'><stop offset='0' stop-color='#fff'/><stop "
    "offset='1' stop-color='#300'/></radialGradient><filter id='blur'><feGaussianBlur stdDeviation='3'/></filter>"
    "<mask id='m'><rect width='60' height='120' fill='white'/></mask><clipPath id='cp'><rect width='70' "
    "height='70'/></clipPath><marker id='mk' markerWidth='6' markerHeight='6' refX='3' refY='3'><circle cx='3' "
    "cy='3' r='3' fill='black'/></marker><pattern id='pt' width='10' height='10' patternUnits='userSpaceOnUse'>"
    "<rect width='5' height='5' fill='red'/></pattern></defs>";

// A translucent shape under its neighbours, so that every fold is blended onto colour too.
const std::string kUnder = "<rect x='10' y='10' width='60' height='100' fill='#2a6'/>";

// Opacity on an element is drawn by painting it into a layer and blending that layer once. With a
// single flat paint, scaling the paint's alpha gives the same picture; with a fill and a stroke,
// the fill would show through the stroke's inner half, so the layer has to stay. What counts is
// the paint after inheritance: fill='none' on a parent leaves a shape with its stroke only. Nested
// factors multiply, so 0.5 × 0.8 × 0.7 draws at 0.28.
TEST(SvgOpacityFold, AgreesWithTheRenderersLayers) {
  const struct {
    const char* name;
    std::string body;
    // True when at least one opacity in the body is folded, not when all are: a group of two
    // overlapping circles keeps its own layer while the translucent circle inside it is folded. A
    // false case therefore needs every opacity in it to stay put, which is why some false bodies
    // hold two shapes. Shapes reached by a use element stay too, since the reference can bring a
    // stroke they lack on their own.
    bool folds;
  } cases[] = {
      {"fill only", "<circle cx='60' cy='60' r='40' fill='#c03' opacity='0.6'/>", true},
      {"stroke only", "<circle cx='60' cy='60' r='40' fill='none' stroke='#03c' stroke-width='9' opacity='0.55'/>", true},
      {"fill and stroke keep their layer", "<circle cx='60' cy='60' r='40' fill='#c03' stroke='#03c' stroke-width='9' opacity='0.6'/>", false},
      {"stroke inherited from a group makes both",
       "<g stroke='#000' stroke-width='6'><circle cx='60' cy='60' r='40' fill='#c03' opacity='0.6'/></g>", false},
      {"fill none inherited: stroke only",
       "<g fill='none'><path d='M10 10 L110 110 L10 110 L110 10 Z' stroke='#a0a' stroke-width='12' opacity='0.5'/></g>", true},
      {"self-crossing dashed stroke",
       "<polyline points='10,60 110,20 110,100 10,60 60,10' fill='none' stroke='#f40' stroke-width='14' "
       "stroke-dasharray='20 6' stroke-linejoin='round' opacity='0.7'/>", true},
      {"a paint opacity of its own or inherited keeps the layer (it would round twice)",
       "<g fill-opacity='0.5'><rect x='20' y='20' width='80' height='80' fill='#36c' opacity='0.6'/></g>"
       "<ellipse cx='60' cy='60' rx='50' ry='20' fill='#c63' fill-opacity='0.7' opacity='0.45'/>", false},
      {"a paint opacity of 1 inherited", "<g fill-opacity='0.5'><g fill-opacity='1'><rect x='20' y='20' width='80' "
                                         "height='80' fill='#36c' opacity='0.6'/></g></g>", true},
      {"nested groups", "<g opacity='0.5' transform='translate(5 5)'><g opacity='0.8'><rect x='10' y='30' width='90' "
                        "height='50' fill='#963' opacity='0.7'/></g></g>", true},
      {"a group of two keeps its layer",
       "<g opacity='0.5'><circle cx='45' cy='60' r='35' fill='#c03'/><circle cx='75' cy='60' r='35' fill='#03c'/></g>", false},
      {"a group of two, its translucent shapes folded",
       "<g opacity='0.5'><circle cx='45' cy='60' r='35' fill='#c03' opacity='0.6'/><circle cx='75' cy='60' r='35' "
       "fill='#03c'/></g>", true},
      {"linear gradient keeps its layer", "<rect x='5' y='20' width='110' height='80' fill='url(#lg)' opacity='0.6'/>", false},
      {"radial gradient stroke keeps its layer",
       "<circle cx='60' cy='60' r='40' fill='none' stroke='url(#rg)' stroke-width='20' opacity='0.5'/>", false},
      {"pattern keeps its layer", "<rect x='5' y='5' width='110' height='110' fill='url(#pt)' opacity='0.6'/>", false},
      {"filter keeps its layer", "<circle cx='60' cy='60' r='40' fill='#c03' filter='url(#blur)' opacity='0.6'/>", false},
      {"mask keeps its layer", "<circle cx='60' cy='60' r='40' fill='#c03' mask='url(#m)' opacity='0.6'/>", false},
      {"clip path keeps its layer", "<circle cx='60' cy='60' r='40' fill='#c03' clip-path='url(#cp)' opacity='0.6'/>", false},
      {"marker keeps its layer",
       "<path d='M10 10 L100 100' fill='none' stroke='#000' stroke-width='4' marker-end='url(#mk)' opacity='0.6'/>", false},
      {"inherited marker keeps its layer",
       "<g marker-mid='url(#mk)'><polyline points='10,10 60,100 110,10' fill='none' stroke='#000' stroke-width='4' "
       "opacity='0.6'/></g>", false},
      {"blend mode keeps its layer",
       "<circle cx='60' cy='60' r='40' fill='#c03' style='mix-blend-mode:multiply' opacity='0.6'/>", false},
      {"defs used elsewhere keep their layer",
       "<defs><circle id='c' cx='60' cy='60' r='30' opacity='0.5'/></defs><use href='#c' fill='#c03' stroke='#000' "
       "stroke-width='8'/><use xlink:href='#c' x='20' fill='#0c3'/>", false},
      {"a used shape keeps its layer",
       "<circle id='d' cx='40' cy='40' r='30' fill='#c03' opacity='0.5'/><use href='#d' x='40' y='40' stroke='#000' "
       "stroke-width='5'/>", false},
      {"style attribute", "<circle cx='60' cy='60' r='40' style='fill:#0a0; opacity : 0.6;fill-opacity:1'/>", true},
      {"style attribute over presentation attributes",
       "<circle cx='60' cy='60' r='40' fill='#0a0' stroke='#000' opacity='1' style='stroke:none;opacity:0.4'/>", true},
      {"style with a priority is left alone",
       "<circle cx='60' cy='60' r='40' style='fill:#0a0;opacity:0.6 !important'/>", false},
      {"style sheet is left alone",
       "<style>circle { stroke: black; stroke-width: 8px }</style><circle cx='60' cy='60' r='40' fill='#c03' "
       "opacity='0.6'/>", false},
      {"percentage opacity is left alone", "<circle cx='60' cy='60' r='40' fill='#c03' opacity='60%'/>", false},
      {"hex colour inherited", "<g fill='#639'><circle cx='60' cy='60' r='40' opacity='0.6'/></g>", true},
      {"other colour forms keep their layer",
       "<g color='#639'><circle cx='60' cy='60' r='40' fill='currentColor' opacity='0.6'/></g>"
       "<circle cx='60' cy='60' r='20' fill='rgb(10,20,30)' opacity='0.6'/>", false},
      {"zero and out-of-range opacity",
       "<circle cx='40' cy='60' r='30' fill='#c03' opacity='0'/><circle cx='80' cy='60' r='30' fill='#03c' "
       "opacity='1.7'/><circle cx='60' cy='40' r='30' fill='#3c0' opacity='-2'/><circle cx='60' cy='80' r='20' "
       "fill='#333' opacity='0.25'/>", true},
  };
  for (const auto& c : cases) {
    const std::string original = doc(kDefs + kUnder + c.body);
    const auto folded = fold_svg_opacity(bytes_of(original));
    EXPECT_EQ(folded.has_value(), c.folds) << c.name;
    // With nothing folded there is no second document to compare.
    if (!folded) continue;
    // Blending a layer and blending a scaled paint round at different steps, so a byte may differ
    // by 1. The rewritten text is printed on failure because it shows which opacity was folded.
    EXPECT_LE(max_difference(render(original), render(*folded)), 1) << c.name << "\n" << *folded;
  }
}

TEST(SvgOpacityFold, OverlappingEdgesAddTheirRounding) {
  // Inside each shape the folded paint gives the layer's pixel exactly; where the anti-aliased
  // edges of folded shapes overlap, each edge's rounding (within 1) is blended on, so a few pixels
  // differ by 2.
  std::string body;
  // Builds forty discs with centres one unit apart, so nearly all of them overlap. The remainders
  // vary colour, radius and opacity without randomness: i = 0 gives #c83 with radius 20 at 0.3,
  // and i = 39 gives #68a with radius 26 at 0.6. Opacities stay within 0.3 to 0.8, so each disc is
  // translucent.
  for (int i = 0; i < 40; ++i) {
    const std::string colour = std::string(1, "c39f60a"[i % 7]) + "8" + std::string(1, "3a"[i % 2]);
    body += "<circle cx='" + std::to_string(40 + i) + "' cy='" + std::to_string(60 + (i % 7)) + "' r='" +
            std::to_string(20 + i % 11) + "' fill='#" + colour + "' opacity='0." + std::to_string(3 + i % 6) + "'/>";
  }
  const std::string original = doc(kUnder + body);
  const auto folded = fold_svg_opacity(bytes_of(original));
  ASSERT_TRUE(folded);
  const auto a = render(original), b = render(*folded);
  // Must stop the test on a mismatch, because the loop indexes both buffers by the length of the
  // first.
  ASSERT_EQ(a.size(), b.size());
  std::size_t off_by_two = 0, equal = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int d = std::abs(int{a[i]} - int{b[i]});
    EXPECT_LE(d, 2) << i;
    off_by_two += d == 2;
    equal += d == 0;
  }
  // Whole-number forms of "under 1%" and "over 90%". The buffer holds 240 × 240 × 4 = 230400
  // bytes, so fewer than 2304 may be off by two and more than 207360 must be equal. The per-byte
  // limit alone would let a small shift across the whole picture pass.
  EXPECT_LT(off_by_two * 100, a.size());
  EXPECT_GT(equal * 10, a.size() * 9);
}

TEST(SvgOpacityFold, EntitiesStayReferences) {
  // An opacity written through an entity is the renderer's to expand; the other shape is folded
  // and the declaration is written back.
  const std::string original = doc("<desc>&col;</desc><circle cx='40' cy='60' r='30' fill='#c03' opacity='&op;'/>"
                                   "<circle cx='80' cy='60' r='30' fill='&col;' opacity='0.5'/>"
                                   "<circle cx='60' cy='40' r='30' fill='#03c' opacity='0.5'/>",
                                   "<!DOCTYPE svg [<!ENTITY op '0.5'><!ENTITY col '#03c'>]>");
  const auto folded = fold_svg_opacity(bytes_of(original));
  ASSERT_TRUE(folded);
  EXPECT_NE(folded->find("<!ENTITY op"), std::string::npos);
  // The source wrote this attribute in single quotes; the fold writes the document out again with
  // double quotes, and the reference must come through unexpanded.
  EXPECT_NE(folded->find("opacity=\"&op;\""), std::string::npos);
  // Here the opacity is a plain number but the fill is a reference, so the paint is not known to
  // be a flat colour and the shape keeps its layer. Only the third circle can be folded, and it is
  // the reason a document is returned at all.
  EXPECT_NE(folded->find("fill=\"&col;\" opacity=\"0.5\""), std::string::npos);
  EXPECT_LE(max_difference(render(original), render(*folded)), 1);
}

TEST(SvgOpacityFold, UntrustedDocumentsKeepTheirLimits) {
  // Each entity repeats the one before it ten times: a is 10 characters, b is 100, and i would
  // expand to 10^9. A few hundred bytes of input must not be allowed to grow that far.
  const std::string laughs =
      "<!DOCTYPE svg [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
      "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>"
      "<!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'><!ENTITY f '&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'>"
      "<!ENTITY g '&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;'><!ENTITY h '&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;'>"
      "<!ENTITY i '&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;'>]>";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"entity expansion", doc("<desc>&i;</desc><circle cx='60' cy='60' r='40' fill='#c03' opacity='0.6'/>", laughs)},
      {"external entity", doc("<desc>&x;</desc><circle cx='60' cy='60' r='40' fill='#c03' opacity='0.6'/>",
                              "<!DOCTYPE svg [<!ENTITY x SYSTEM 'file:///etc/hostname'>]>")},
      {"not well formed", "<svg xmlns='http://www.w3.org/2000/svg'><circle opacity='0.5'></svg>"},
      {"not svg", "<html opacity='0.5'/>"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    // The first two documents contain a fill-only circle at 0.6 that folds in the table above, so
    // an empty result here comes from the entities and not from a lack of anything to fold.
    EXPECT_FALSE(fold_svg_opacity(bytes_of(c.text))) << c.name;
    // The safety net of a hung expansion, not a measurement.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.name;
  }
  // What the renderer says of the documents is what it said before.
  for (const auto& c : cases) {
    const auto r = svg_to_raster(bytes_of(c.text), 96);
    // Either outcome is accepted, since the renderer decides whether it can draw the document;
    // only the kind of error is fixed when it cannot.
    if (!r) {
      EXPECT_EQ(r.error().kind, ImportError::Kind::Corrupt) << c.name;
    }
  }
}

TEST(SvgOpacityFold, ImportDrawsTheFoldedDocument) {
  // Through the import's own parser: a folded translucent disc carries the blended colour.
  const auto r = svg_to_raster(bytes_of(doc("<rect width='120' height='120' fill='#fff'/><circle cx='60' cy='60' "
                                            "r='40' fill='#000' opacity='0.6'/>")), 96);
  // At 96 dpi one user unit is one pixel, so (60, 60) is the centre of the disc.
  ASSERT_TRUE(r);
  const std::uint8_t* p = r->at(60, 60);
  // Black at 0.6 over white leaves 255 × (1 − 0.6) = 102. Alpha stays 255 because the white
  // rectangle beneath is opaque.
  EXPECT_NEAR(p[0], 102, 1);
  EXPECT_EQ(p[3], 255);
}

}  // namespace
}  // namespace tq::import
