/*
 * Checks which form of an artwork choose_embed_source hands on for output: the decoded raster, the
 * bytes found, a PDF converted from an SVG, or a failure text. A table crosses the artwork's kind,
 * vector mark and colour mode with what was found of its source and with the caller's rule. One
 * test walks the table, building the found bytes for each row and mapping the result back to one
 * enum value. Each row runs with and without transparent bounds, as the crop must follow them
 * except where the raster is chosen. Two smaller tests pin the edges of source_crop and
 * looks_like_svg_text.
 */
#include "core/import/embed_source.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "import_fixtures.hpp"

namespace tq::import {
namespace {

using namespace testing;
using job::ColorMode;
using job::SourceType;

// Each call makes a new buffer, and shared pointers compare by address, so a test can tell the
// very bytes it supplied from an equal copy.
image::SharedBytes shared(Bytes bytes) { return std::make_shared<const Bytes>(std::move(bytes)); }
image::SharedBytes shared(const std::string& text) { return shared(Bytes(text.begin(), text.end())); }

// The leading line break and spaces are deliberate: the SVG rows convert only if white space
// before the first tag is skipped.
const std::string kSvg = "\n  <svg xmlns='http://www.w3.org/2000/svg' width='96' height='48'><rect width='96' height='48'/></svg>";

/// What the caller found of the source.
enum class Found { None, Unreadable, Jpeg, JpegCut, Png, Tiff, SvgText, SvgGzip, SvgBroken, Pdf };

// Three outcomes stay distinct: null for a source that is gone, an error text for one that cannot
// be read, and otherwise the bytes. The table relies on this, since under the editor's rule a
// missing PDF gets a message to import it again while an unreadable one passes on the text given
// here.
FoundSource found_bytes(Found f) {
  switch (f) {
    case Found::None: return nullptr;
    case Found::Unreadable: return std::unexpected(std::string("/in/a: Permission denied"));
    case Found::Jpeg: return shared(jpeg_bytes(8, 4, 3, Jfif{}));
    // Still begins as a JPEG but ends inside its image data, so a check of the first bytes alone
    // would wrongly embed it; the rows expect the raster.
    case Found::JpegCut: return shared(cut_inside_scan(jpeg_bytes(8, 4, 3, Jfif{})));
    case Found::Png: return shared(png_bytes(solid(8, 4, 1, 2, 3, 255)));
    // The explicit length 4 keeps the zero byte of the TIFF signature; built from the bare
    // literal, the string would stop after three characters.
    case Found::Tiff: return shared(std::string("II*\0", 4) + " any TIFF bytes");
    case Found::SvgText: return shared(kSvg);
    case Found::SvgGzip: return shared(gzip(Bytes(kSvg.begin(), kSvg.end())));
    // Begins like SVG text, so it gets as far as the conversion and fails there, not at the
    // recognition.
    case Found::SvgBroken: return shared(std::string("<svg"));
    case Found::Pdf: return shared(std::string("%PDF-1.7 the page's document"));
  }
  // Reached only by a value outside the enum, as each enumerator returns above.
  return nullptr;
}

/// What the choice gives: the raster, the found bytes as JPEG, TIFF or PDF page, a converted SVG,
/// or a failure.
enum class Gives { Raster, Jpeg, Tiff, PdfPage, ConvertedSvg, Fails };

// As the rows show, the three rules part over vector sources. With kEditor an unreadable PDF or
// SVG fails; with kBatch the raster replaces either; with kHot an unreadable SVG fails but an
// unreadable PDF gives way to the raster. Only kHot converts a compressed SVG.
constexpr auto kEditor = SourceRule::VectorRequired;
constexpr auto kBatch = SourceRule::RasterStandsIn;
constexpr auto kHot = SourceRule::SvgRequired;

// Rows fill these fields by position, so a new field belongs at the end or every row shifts. A
// failing row must give its error: left empty, it would be compared with the real message and
// fail.
struct Case {
  const char* what;
  SourceType type;
  bool vector;
  ColorMode color;
  Found found;
  SourceRule rule;
  Gives gives;
  std::string error = {};  // a failure's text, or its beginning when it ends in ": "
};

// Neighbouring rows often differ in one input, which shows what decides. A PDF page not marked
// vector gives the raster under kEditor but the page under kBatch, and a corrupt SVG names the
// artwork under kEditor but not under kHot.
const Case kCases[] = {
    // Raster kinds: the same for every rule; a missing or unreadable file never fails.
    {"jpeg", SourceType::Jpg, false, ColorMode::Rgb, Found::Jpeg, kEditor, Gives::Jpeg},
    {"jpeg, batch", SourceType::Jpg, false, ColorMode::Rgb, Found::Jpeg, kBatch, Gives::Jpeg},
    {"jpeg, hot folder", SourceType::Jpg, false, ColorMode::Rgb, Found::Jpeg, kHot, Gives::Jpeg},
    {"a .jpg holding a PNG", SourceType::Jpg, false, ColorMode::Rgb, Found::Png, kEditor, Gives::Raster},
    {"a .jpg holding a PNG, hot folder", SourceType::Jpg, false, ColorMode::Rgb, Found::Png, kHot, Gives::Raster},
    {"jpeg cut short", SourceType::Jpg, false, ColorMode::Rgb, Found::JpegCut, kEditor, Gives::Raster},
    {"jpeg cut short, batch", SourceType::Jpg, false, ColorMode::Rgb, Found::JpegCut, kBatch, Gives::Raster},
    {"jpeg cut short, hot folder", SourceType::Jpg, false, ColorMode::Rgb, Found::JpegCut, kHot, Gives::Raster},
    {"jpeg gone", SourceType::Jpg, false, ColorMode::Rgb, Found::None, kEditor, Gives::Raster},
    {"jpeg unreadable", SourceType::Jpg, false, ColorMode::Rgb, Found::Unreadable, kEditor, Gives::Raster},
    {"jpeg unreadable, hot folder", SourceType::Jpg, false, ColorMode::Rgb, Found::Unreadable, kHot, Gives::Raster},
    {"cmyk tiff", SourceType::Tiff, false, ColorMode::Cmyk, Found::Tiff, kEditor, Gives::Tiff},
    {"cmyk tiff, batch", SourceType::Tiff, false, ColorMode::Cmyk, Found::Tiff, kBatch, Gives::Tiff},
    {"cmyk tiff, hot folder", SourceType::Tiff, false, ColorMode::Cmyk, Found::Tiff, kHot, Gives::Tiff},
    {"rgb tiff", SourceType::Tiff, false, ColorMode::Rgb, Found::Tiff, kBatch, Gives::Raster},
    {"cmyk tiff gone", SourceType::Tiff, false, ColorMode::Cmyk, Found::None, kBatch, Gives::Raster},
    {"png", SourceType::Png, false, ColorMode::Rgb, Found::Png, kEditor, Gives::Raster},
    {"png, hot folder", SourceType::Png, false, ColorMode::Rgb, Found::Png, kHot, Gives::Raster},

    // PDF pages.
    {"pdf page", SourceType::Pdf, true, ColorMode::Rgb, Found::Pdf, kEditor, Gives::PdfPage},
    {"pdf page, batch", SourceType::Pdf, true, ColorMode::Rgb, Found::Pdf, kBatch, Gives::PdfPage},
    {"pdf page not marked vector", SourceType::Pdf, false, ColorMode::Rgb, Found::Pdf, kEditor, Gives::Raster},
    {"pdf page not marked vector, batch", SourceType::Pdf, false, ColorMode::Rgb, Found::Pdf, kBatch, Gives::PdfPage},
    {"pdf gone", SourceType::Pdf, true, ColorMode::Rgb, Found::None, kEditor, Gives::Fails,
     "sorgente vettoriale mancante per 'a': reimporta il PDF"},
    {"pdf unreadable", SourceType::Pdf, true, ColorMode::Rgb, Found::Unreadable, kEditor, Gives::Fails,
     "/in/a: Permission denied"},
    {"pdf gone, batch", SourceType::Pdf, true, ColorMode::Rgb, Found::None, kBatch, Gives::Raster},
    {"pdf unreadable, batch", SourceType::Pdf, true, ColorMode::Rgb, Found::Unreadable, kBatch, Gives::Raster},
    {"pdf unreadable, hot folder", SourceType::Pdf, true, ColorMode::Rgb, Found::Unreadable, kHot, Gives::Raster},

    // SVGs.
    {"svg", SourceType::Svg, true, ColorMode::Rgb, Found::SvgText, kEditor, Gives::ConvertedSvg},
    {"svg, batch", SourceType::Svg, true, ColorMode::Rgb, Found::SvgText, kBatch, Gives::ConvertedSvg},
    {"svg, hot folder", SourceType::Svg, true, ColorMode::Rgb, Found::SvgText, kHot, Gives::ConvertedSvg},
    {"svg not marked vector", SourceType::Svg, false, ColorMode::Rgb, Found::SvgText, kEditor, Gives::Raster},
    {"compressed svg", SourceType::Svg, true, ColorMode::Rgb, Found::SvgGzip, kEditor, Gives::Raster},
    {"compressed svg, batch", SourceType::Svg, true, ColorMode::Rgb, Found::SvgGzip, kBatch, Gives::Raster},
    {"compressed svg, hot folder", SourceType::Svg, true, ColorMode::Rgb, Found::SvgGzip, kHot, Gives::ConvertedSvg},
    {"a raster kept for the svg", SourceType::Svg, true, ColorMode::Rgb, Found::Png, kEditor, Gives::Raster},
    {"a raster kept for the svg, batch", SourceType::Svg, true, ColorMode::Rgb, Found::Png, kBatch, Gives::Raster},
    {"svg gone", SourceType::Svg, true, ColorMode::Rgb, Found::None, kEditor, Gives::Fails,
     "sorgente vettoriale mancante per 'a': reimporta l'SVG"},
    {"svg unreadable", SourceType::Svg, true, ColorMode::Rgb, Found::Unreadable, kEditor, Gives::Fails,
     "/in/a: Permission denied"},
    {"svg unreadable, hot folder", SourceType::Svg, true, ColorMode::Rgb, Found::Unreadable, kHot, Gives::Fails,
     "/in/a: Permission denied"},
    {"svg gone, batch", SourceType::Svg, true, ColorMode::Rgb, Found::None, kBatch, Gives::Raster},
    {"svg unreadable, batch", SourceType::Svg, true, ColorMode::Rgb, Found::Unreadable, kBatch, Gives::Raster},
    {"corrupt svg", SourceType::Svg, true, ColorMode::Rgb, Found::SvgBroken, kEditor, Gives::Fails,
     "conversione SVG 'a' fallita: corrupt file: "},
    {"corrupt svg, hot folder", SourceType::Svg, true, ColorMode::Rgb, Found::SvgBroken, kHot, Gives::Fails,
     "conversione SVG fallita: corrupt file: "},
    {"corrupt svg, batch", SourceType::Svg, true, ColorMode::Rgb, Found::SvgBroken, kBatch, Gives::Raster},

    // A vector artwork of a kind the editor cannot embed.
    {"vector png", SourceType::Png, true, ColorMode::Rgb, Found::Png, kEditor, Gives::Fails,
     "'a': tipo vettoriale sconosciuto"},
    {"vector png, batch", SourceType::Png, true, ColorMode::Rgb, Found::Png, kBatch, Gives::Raster},
};

// Bytes passed through must be the same buffer as the one found; a JPEG or TIFF source holding
// another one counts as Fails, which no successful row expects.
Gives what_it_gives(const output::ItemSource& s, const image::SharedBytes& found) {
  if (std::holds_alternative<output::RgbaSource>(s.source)) return Gives::Raster;
  if (const auto* j = std::get_if<output::JpegSource>(&s.source)) return j->bytes == found ? Gives::Jpeg : Gives::Fails;
  if (const auto* t = std::get_if<output::TiffSource>(&s.source)) return t->bytes == found ? Gives::Tiff : Gives::Fails;
  const auto& pdf = std::get<output::PdfSource>(s.source);
  if (pdf.bytes == found) return Gives::PdfPage;
  // Bytes that are not the found ones can only be a conversion: they must exist, start as a PDF
  // does and use page 1.
  const bool made = pdf.bytes && pdf.page == 1 && std::string(pdf.bytes->begin(), pdf.bytes->end()).starts_with("%PDF-");
  return made ? Gives::ConvertedSvg : Gives::Fails;
}

TEST(EmbedSource, EachKindUnderEachRule) {
  const auto raster = std::make_shared<const image::RgbaImage>(solid(8, 4, 1, 2, 3, 255));
  for (const Case& c : kCases) {
    for (const bool bounded : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (bounded ? ", with bounds" : ""));
      job::Artwork a;
      a.name = "a";
      a.sourceType = c.type;
      a.isVector = c.vector;
      a.colorMode = c.color;
      // Differs from 1 on purpose: a PDF page must carry this 3 over, while a converted SVG must
      // ignore it and use page 1.
      a.sourcePage = 3;
      a.physicalWUm = 100'000;
      a.physicalHUm = 50'000;
      if (bounded) a.transparentBoundsUm = job::RectUm{10'000, 5'000, 50'000, 25'000};
      // Kept for the whole pass, because a second call would build another buffer and the
      // comparison by address would fail.
      const FoundSource found = found_bytes(c.found);
      const auto chosen = choose_embed_source(a, found, raster, c.rule);
      if (c.gives == Gives::Fails) {
        ASSERT_FALSE(chosen);
        // A text ending in ": " is followed by the converter's own detail, so only the beginning
        // is compared.
        if (c.error.ends_with(": ")) {
          EXPECT_TRUE(chosen.error().starts_with(c.error)) << chosen.error();
        } else {
          EXPECT_EQ(chosen.error(), c.error);
        }
        continue;
      }
      ASSERT_TRUE(chosen) << chosen.error();
      EXPECT_EQ(what_it_gives(*chosen, found ? *found : nullptr), c.gives);
      if (c.gives == Gives::Raster) {
        // The caller's image itself is shared, not a copy of it.
        EXPECT_EQ(std::get<output::RgbaSource>(chosen->source).raster, raster);
        EXPECT_FALSE(chosen->crop);  // the raster is already cropped to its bounds
        continue;
      }
      if (c.gives == Gives::PdfPage) {
        EXPECT_EQ(std::get<output::PdfSource>(chosen->source).page, 3u);
      }
      if (bounded) {
        // Fractions of the physical size: 10,000 / 100,000 and 5,000 / 50,000 give 0.1, 50,000 /
        // 100,000 and 25,000 / 50,000 give 0.5.
        EXPECT_EQ(chosen->crop, (output::SourceCrop{0.1, 0.1, 0.5, 0.5}));
      } else {
        EXPECT_FALSE(chosen->crop);
      }
    }
  }
}

// With no physical size set, the divisor is 1 and the bounds come back unchanged, so there is no
// division by zero. With 4 by 8, x and width are divided by 4 and y and height by 8: 1/4, 2/8,
// 3/4, 4/8.
TEST(EmbedSource, CropDividesByAtLeastOne) {
  job::Artwork a;
  a.transparentBoundsUm = job::RectUm{1, 2, 3, 4};
  EXPECT_EQ(source_crop(a), (output::SourceCrop{1, 2, 3, 4}));
  a.physicalWUm = 4;
  a.physicalHUm = 8;
  EXPECT_EQ(source_crop(a), (output::SourceCrop{0.25, 0.25, 0.75, 0.5}));
  a.transparentBoundsUm.reset();
  EXPECT_EQ(source_crop(a), std::nullopt);
}

// The first character after skipped white space must be "<". A vertical tab is not skipped, blank
// or empty input is no SVG, and a "<" behind gzip's two opening bytes or a letter does not count.
TEST(EmbedSource, SvgTextAfterWhiteSpace) {
  const struct {
    std::string bytes;
    bool svg;
  } cases[] = {{"<svg/>", true}, {" \t\n\f\r<?xml", true}, {"", false}, {"   ", false}, {"\v<svg/>", false},
               {"\x1f\x8b<", false}, {"x<svg/>", false}};
  for (const auto& c : cases) {
    const Bytes b(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(looks_like_svg_text(b), c.svg) << c.bytes;
  }
}

}  // namespace
}  // namespace tq::import
