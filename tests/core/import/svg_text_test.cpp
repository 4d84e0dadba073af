#include "core/import/svg_text.hpp"

#include <gtest/gtest.h>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <optional>
#include <string>

#include "core/import/raster_file.hpp"
#include "core/import/svg.hpp"
#include "import_fixtures.hpp"

namespace tq::import {
namespace {

using testing::Bytes;
using testing::TempDir;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string doc(const std::string& body, const std::string& prolog = "") {
  return prolog + "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='120' "
                  "height='120'>" + body + "</svg>";
}

const std::string kHi = " x='5' y='50' font-size='40'>Hi";

/// The pixels the renderer covers when it may draw text with the machine's fonts.
int covered_with_fonts(const std::string& text) {
  GError* error = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
  if (h == nullptr) {
    ADD_FAILURE() << (error ? error->message : "no handle");
    return -1;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 120);
  cairo_t* cr = cairo_create(s);
  const RsvgRectangle viewport{0, 0, 120, 120};
  EXPECT_TRUE(rsvg_handle_render_document(h, cr, &viewport, &error));
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  int n = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 120; ++x) n += data[y * stride + x * 4 + 3] != 0;
  cairo_surface_destroy(s);
  g_object_unref(h);
  return n;
}

/// The pixels the import's drawing covers (no fonts).
int covered_without_fonts(const std::string& text) {
  auto svg = parse_svg(bytes_of(text));
  if (!svg) return -1;
  auto raster = rasterize_svg_tree(*svg, 96);
  if (!raster) return -1;
  int n = 0;
  for (std::uint32_t y = 0; y < raster->height; ++y)
    for (std::uint32_t x = 0; x < raster->width; ++x) n += raster->at(x, y)[3] != 0;
  return n;
}

TEST(SvgText, TextTheDrawingWouldShow) {
  const struct {
    std::string name, doc;
    bool holds;
    // whether the machine's fonts would draw it (the renderer as it stands), where that is the same
    bool fonts_agree = true;
  } cases[] = {
      {"a text element", doc("<text" + kHi + "</text>"), true},
      {"a tspan inside a text", doc("<text x='5' y='50' font-size='40'> <tspan>Hi</tspan> </text>"), true},
      {"a link inside a text", doc("<text x='5' y='50' font-size='40'><a href='#x'>Hi</a></text>"), true},
      {"characters in CDATA", doc("<text x='5' y='50' font-size='40'><![CDATA[Hi]]></text>"), true},
      {"a prefixed svg:text", "<svg:svg xmlns:svg='http://www.w3.org/2000/svg' width='120' height='120'><svg:text" +
                                  kHi + "</svg:text></svg:svg>", true},
      {"a text of no namespace", doc("<g><text xmlns=''" + kHi + "</text></g>"), true},
      {"a document of no namespace", "<svg width='120' height='120'><text" + kHi + "</text></svg>", true},
      {"a text in a nested svg", doc("<svg width='120' height='120'><text" + kHi + "</text></svg>"), true},
      {"text in defs that nothing uses", doc("<defs><text id='t'" + kHi + "</text></defs>"), false},
      {"text in defs drawn by a use", doc("<defs><text id='t'" + kHi + "</text></defs><use href='#t'/>"), true},
      {"a group in defs drawn by a use",
       doc("<defs><g id='g'><text" + kHi + "</text></g></defs><use xlink:href='#g'/>"), true},
      {"a symbol drawn by a use", doc("<symbol id='s'><text" + kHi + "</text></symbol><use xlink:href='#s'/>"), true},
      {"a symbol nothing uses", doc("<symbol id='s'><text" + kHi + "</text></symbol>"), false},
      {"a clip path of text, used", doc("<clipPath id='c'><text" + kHi + "</text></clipPath>"
                                        "<rect width='120' height='120' clip-path='url(#c)'/>"), true},
      {"a mask of text, used", doc("<mask id='m'><text fill='white'" + kHi + "</text></mask>"
                                   "<rect width='120' height='120' mask='url(\"#m\")'/>"), true},
      {"a text referred to by a tref", doc("<defs><text id='src'>Hi</text></defs><text x='5' y='50' font-size='40'>"
                                           "<tref xlink:href='#src'/></text>"), true},
      // the renderer draws no text on a path at all: it does not print either way
      {"a text on a path", doc("<path id='p' d='M5 50 L115 50'/><text font-size='40'><textPath xlink:href='#p'>Hi"
                               "</textPath></text>"), true, false},
      {"white space only", doc("<text x='5' y='50' font-size='40'> \n\t </text><text/>"), false},
      {"under display none", doc("<g display='none'><text" + kHi + "</text></g>"), false},
      {"under a display none style", doc("<g style='fill:red; display: none'><text" + kHi + "</text></g>"), false},
      {"hidden", doc("<text visibility='hidden'" + kHi + "</text>"), false},
      {"visible inside a hidden group", doc("<g visibility='hidden'><text visibility='visible'" + kHi + "</text></g>"),
       true},
      {"a text of another namespace", doc("<o:text xmlns:o='urn:other'" + kHi + "</o:text>"), false},
      {"a title and a description", doc("<title>Hi</title><desc>A <text>logo</text></desc><rect width='9' height='9'/>"),
       false},
      {"a text only in a comment", doc("<!-- <text>Hi</text> --><rect width='9' height='9'/>"), false},
      {"no text, text properties", doc("<rect width='9' height='9' style='text-anchor:middle'/>"), false},
      {"a text an entity stands for",
       doc("<g>&t;</g>", "<!DOCTYPE svg [<!ENTITY t \"<text x='5' y='50' font-size='40'>Hi</text>\">]>"), true},
      {"an entity inside a text", doc("<text x='5' y='50' font-size='40'>&h;</text>", "<!DOCTYPE svg [<!ENTITY h 'Hi'>]>"),
       true},
  };
  // The renderer's own drawing, with the machine's fonts against the import's without: text that
  // would draw is what the import leaves out. Only where the machine has fonts at all.
  const bool fonts = covered_with_fonts(cases[0].doc) > 0;
  if (!fonts) std::cerr << "no fonts on this machine: the renderer is not compared\n";
  for (const auto& c : cases) {
    EXPECT_EQ(svg_holds_text(bytes_of(c.doc)), c.holds) << c.name;
    if (fonts && c.fonts_agree) {
      EXPECT_EQ(covered_with_fonts(c.doc) != covered_without_fonts(c.doc), c.holds) << c.name;
    }
  }
}

TEST(SvgText, HostileDocumentsCountTheirText) {
  // Documents the walk cannot take whole are taken for text when a text element stands in them
  // (the one here stands in defs), and answer at once: entities standing for ten of the one
  // before, nine times over (a billion groups), nesting too deep, XML that does not read.
  std::string entities = "<!ENTITY e0 \"<g/>\">";
  for (int i = 1; i < 10; ++i) {
    entities += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) entities += "&e" + std::to_string(i - 1) + ";";
    entities += "\">";
  }
  const std::string laughs = doc("<defs><text>Hi</text></defs><g>&e9;</g>", "<!DOCTYPE svg [" + entities + "]>");
  std::string deep = "<defs><text>Hi</text></defs>";
  for (int i = 0; i < 600; ++i) deep += "<g>";
  for (int i = 0; i < 600; ++i) deep += "</g>";
  for (const std::string& d : {laughs, doc(deep), doc("<defs><text>Hi</text></defs><rect>")}) {
    EXPECT_TRUE(svg_holds_text(bytes_of(d))) << d.substr(0, 120);
  }
}

TEST(SvgText, TheImportMarksItsArtwork) {
  TempDir dir;
  const std::string with = doc("<rect width='40' height='40'/><text" + kHi + "</text>");
  const std::string without = doc("<rect width='40' height='40'/>");
  const struct {
    std::string name;
    Bytes bytes;
    bool unprinted;
  } cases[] = {
      {"text.svg", bytes_of(with), true},
      {"text-gzip.svg", testing::gzip(bytes_of(with)), true},
      {"plain.svg", bytes_of(without), false},
  };
  for (const auto& c : cases) {
    const auto r = import_artwork_file(dir.write(c.name, c.bytes), std::nullopt);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->unprintedText, c.unprinted) << c.name;
    // the drawing is the same either way: the rectangle alone
    EXPECT_EQ(r->raster->width, 125u) << c.name;
  }
  // raster files hold no text
  const auto png = import_artwork_file(dir.write("a.png", testing::png_bytes(testing::solid(8, 8, 255, 0, 0, 255))), 300.0);
  ASSERT_TRUE(png);
  EXPECT_FALSE(png->unprintedText);
}

}  // namespace
}  // namespace tq::import
