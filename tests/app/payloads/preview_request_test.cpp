// The preview and marks-preview requests: required keys, array forms, rejections, the export
// options they become, and the marks-overlay resolution.
#include "app/payloads/preview_request.hpp"

#include <gtest/gtest.h>

#include "tests/app/payloads/arg_reading.hpp"
#include "tests/app/payloads/mapping_table.hpp"

namespace tq::payloads::testing {
namespace {

constexpr const char* kSheets = R"([{"index":0,"widthUm":600000,"heightUm":400000,"usedAreaUm2":1}])";

// The caller writes the whole argument object, "req" key included; nothing is wrapped around it
// here.
std::string preview(std::string_view args, PreviewRequest* out = nullptr) {
  return read_args_text(preview_request_arg, "render_preview", args, out);
}
std::string marks(std::string_view args, MarksPreviewRequest* out = nullptr) {
  return read_args_text(marks_preview_request_arg, "marks_preview", args, out);
}

TEST(PreviewRequest, RequiredKeysAndDefaults) {
  PreviewRequest keyed;
  // The seven required keys are given, and densityBarsUm is an explicit null, which has to read
  // the same as an absent key.
  const std::string args = std::string(R"({"req":{"jobName":"J","marks":true,"sheets":)") + kSheets +
                           R"(,"placements":[],"itemArtwork":{},"sheetIndex":3,"dpi":0,"densityBarsUm":null}})";
  ASSERT_EQ(preview(args, &keyed), "(read)");
  EXPECT_TRUE(keyed.decorations.marks);
  EXPECT_EQ(keyed.sheetIndex, 3u);  // names no sheet: the reader does not check
  EXPECT_EQ(keyed.dpi, 0u);
  EXPECT_FALSE(keyed.decorations.densityBarsUm.has_value());
  EXPECT_TRUE(keyed.decorations.labels.empty() && keyed.decorations.groupBoundariesUm.empty() &&
              !keyed.decorations.qr && !keyed.decorations.pieceQr);

  PreviewRequest positional;
  // Seven of the thirteen elements are enough: those after dpi take their defaults, so the result
  // equals the keyed request.
  ASSERT_EQ(preview(std::string(R"({"req":["J",true,)") + kSheets + R"(,[],{},3,0]})", &positional), "(read)");
  EXPECT_EQ(positional, keyed);
}

TEST(PreviewRequest, Rejections) {
  struct Case {
    const char* args;
    const char* reason;
  };
  // Six elements stop before dpi, which has no default, so the length is refused; fourteen are one
  // too many. A null is refused for the boolean in tenth place but passes in twelfth place, where
  // the row fails only by its length. 4294967296 is one past the 32-bit range.
  const Case cases[] = {
      {R"({"req":{"jobName":"J","sheets":[],"placements":[],"itemArtwork":{},"sheetIndex":0,"dpi":72}})",
       "missing field `marks`"},
      {R"({"req":["J",true,[],[],{},0]})", "invalid length 6, expected struct PreviewRequest with 13 elements"},
      {R"({"req":["J",true,[],[],{},0,72,{},[],false,false,null,0,1]})",
       "invalid length 14, expected fewer elements in array"},
      {R"({"req":["J",true,[],[],{},0,72,{},[],null]})", "invalid type: null, expected a boolean"},
      {R"({"req":["J",true,[],[],{},-1,72]})", "invalid value: integer `-1`, expected u32"},
      {R"({"req":["J",true,[],[],{},0,4294967296]})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"req":"J"})", "invalid type: string \"J\", expected struct PreviewRequest"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preview(c.args), rejected("req", "render_preview", c.reason)) << c.args;
  }
}

TEST(MarksPreviewRequest, DefaultsAndRejections) {
  MarksPreviewRequest r;
  // Three keys are all this request needs. Comparing with a default object that has only jobName
  // set shows that the other fields kept their defaults.
  ASSERT_EQ(marks(R"({"req":{"jobName":"J","sheets":[],"placements":[]}})", &r), "(read)");
  MarksPreviewRequest expected;
  expected.jobName = "J";
  EXPECT_EQ(r, expected);
  MarksPreviewRequest positional;
  ASSERT_EQ(marks(R"({"req":["J",[],[]]})", &positional), "(read)");
  EXPECT_EQ(positional, r);

  struct Case {
    const char* args;
    const char* reason;
  };
  // Two elements stop before placements, the last required one, and twelve exceed the eleven
  // fields. The key qr may be absent, yet an explicit null for it is refused.
  const Case cases[] = {
      {R"({"req":["J",[]]})", "invalid length 2, expected struct MarksPreviewRequest with 11 elements"},
      {R"({"req":["J",[],[],false,"crosshair",false,false,false,false,{},[],0]})",
       "invalid length 12, expected fewer elements in array"},
      {R"({"req":{"jobName":"J","sheets":[],"placements":[],"qr":null}})", "invalid type: null, expected a boolean"},
      {R"({"req":{"jobName":"J","sheets":[],"placements":[],"marksStyle":"zund"}})",
       "unknown variant `zund`, expected one of `crosshair`, `graphtec`, `summa`, `roland`, `mimakiType1`, "
       "`mimakiType2`, `icut`, `crop`, `silhouette`, `cricut`"},
      {R"({"req":null})", "invalid type: null, expected struct MarksPreviewRequest"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(marks(c.args), rejected("req", "marks_preview", c.reason)) << c.args;
  }
}

TEST(PreviewRequest, EveryFieldReachesTheExportOptions) {
  using O = output::ExportOptions;
  // The row lambdas capture sheet and placed by reference, so both must stay alive until the
  // check_mapping calls are done.
  const job::Sheet sheet{0, 100000, 50000, 0};
  const job::Placement placed{"pl-a-0", "a", 0, 0, 1000, 2000, 10000, 20000, 0, false};
  using P = PreviewRequest;
  // One row for each of the thirteen fields; check_mapping sees only the rows it is given, so a
  // new field needs its own. The empty last entry of itemArtwork and sheetIndex states that the
  // options must not change at all. In the other rows the value has to differ from the default, or
  // the row fails for changing nothing: dpi 72, for example, must arrive as exportDpi 72 and leave
  // the rest as it was.
  const MappingRow<P> preview_rows[] = {
      {"jobName", [](P& r) { r.jobName = "J"; }, [](O& o) { o.jobName = "J"; }},
      {"marks", [](P& r) { r.decorations.marks = true; }, [](O& o) { o.decorations.marks = true; }},
      {"sheets", [&](P& r) { r.sheets = {sheet}; }, [&](O& o) { o.sheets = {sheet}; }},
      {"placements", [&](P& r) { r.placements = {placed}; }, [&](O& o) { o.placements = {placed}; }},
      {"itemArtwork", [](P& r) { r.itemArtwork = {{"a", "art"}}; }, {}},
      {"sheetIndex", [](P& r) { r.sheetIndex = 2; }, {}},
      {"dpi", [](P& r) { r.dpi = 72; }, [](O& o) { o.exportDpi = 72; }},
      {"labels", [](P& r) { r.decorations.labels = {{"a", "Anna"}}; },
       [](O& o) { o.decorations.labels = {{"a", "Anna"}}; }},
      {"groupBoundariesUm", [](P& r) { r.decorations.groupBoundariesUm = {5000}; },
       [](O& o) { o.decorations.groupBoundariesUm = {5000}; }},
      {"qr", [](P& r) { r.decorations.qr = true; }, [](O& o) { o.decorations.qr = true; }},
      {"pieceQr", [](P& r) { r.decorations.pieceQr = true; }, [](O& o) { o.decorations.pieceQr = true; }},
      {"densityBarsUm", [](P& r) { r.decorations.densityBarsUm = 4000; },
       [](O& o) { o.decorations.densityBarsUm = 4000; }},
      {"densityBarsOffsetUm", [](P& r) { r.decorations.densityBarsOffsetUm = 2; },
       [](O& o) { o.decorations.densityBarsOffsetUm = 2; }},
  };
  // The request type is spelled out because it cannot be deduced from an array through the
  // std::span parameter; once it is given, the array converts by itself.
  check_mapping<P>([](const P& r) { return export_options_from_preview(r); }, P{}, preview_rows);

  using M = MarksPreviewRequest;
  // Eleven rows for the eleven fields, and here each one must change the options. marksStyle,
  // fotoba and barcode have rows only in this table, not in the one for the preview.
  const MappingRow<M> marks_rows[] = {
      {"jobName", [](M& r) { r.jobName = "K"; }, [](O& o) { o.jobName = "K"; }},
      {"sheets", [&](M& r) { r.sheets = {sheet}; }, [&](O& o) { o.sheets = {sheet}; }},
      {"placements", [&](M& r) { r.placements = {placed}; }, [&](O& o) { o.placements = {placed}; }},
      {"marks", [](M& r) { r.decorations.marks = true; }, [](O& o) { o.decorations.marks = true; }},
      {"marksStyle", [](M& r) { r.decorations.marksStyle = output::RegMarkStyle::Roland; },
       [](O& o) { o.decorations.marksStyle = output::RegMarkStyle::Roland; }},
      {"fotoba", [](M& r) { r.decorations.fotoba = true; }, [](O& o) { o.decorations.fotoba = true; }},
      {"barcode", [](M& r) { r.decorations.barcode = true; }, [](O& o) { o.decorations.barcode = true; }},
      {"qr", [](M& r) { r.decorations.qr = true; }, [](O& o) { o.decorations.qr = true; }},
      {"pieceQr", [](M& r) { r.decorations.pieceQr = true; }, [](O& o) { o.decorations.pieceQr = true; }},
      {"labels", [](M& r) { r.decorations.labels = {{"a", "Anna"}}; },
       [](O& o) { o.decorations.labels = {{"a", "Anna"}}; }},
      {"groupBoundariesUm", [](M& r) { r.decorations.groupBoundariesUm = {5000}; },
       [](O& o) { o.decorations.groupBoundariesUm = {5000}; }},
  };
  check_mapping<M>([](const M& r) { return export_options_from_marks_preview(r); }, M{}, marks_rows);
}

TEST(PreviewRequest, ExportOptionsOfThePreviews) {
  // check_mapping takes both of its sides from the same mapping, so a constant that is wrong in
  // each result would pass there. Absolute values are therefore compared here, among them preview,
  // presetName, marksStyle and the switches that stay off.
  PreviewRequest p;
  p.jobName = "J";
  p.decorations.marks = true;
  p.dpi = 300;
  p.decorations.qr = true;
  p.decorations.labels = {{"i", "L"}};
  p.decorations.groupBoundariesUm = {5};
  p.decorations.densityBarsUm = 4000;
  p.decorations.densityBarsOffsetUm = 2;
  const output::ExportOptions o = export_options_from_preview(p);
  EXPECT_EQ(o.jobName, "J");
  EXPECT_EQ(o.presetName, "");
  EXPECT_EQ(o.exportDpi, 300u);  // the command renders at min(dpi, 96); the options keep "dpi"
  EXPECT_TRUE(o.decorations.marks && o.decorations.qr && o.preview);
  EXPECT_FALSE(o.decorations.pieceQr || o.decorations.fotoba || o.decorations.barcode || o.cutSpot || o.cutContour ||
               o.printerProfile);
  EXPECT_EQ(o.decorations.marksStyle, output::RegMarkStyle::Crosshair);
  EXPECT_EQ(o.decorations.densityBarsUm, 4000);
  EXPECT_EQ(o.decorations.densityBarsOffsetUm, 2);
  EXPECT_EQ(o.decorations.labels, p.decorations.labels);
  EXPECT_EQ(o.decorations.groupBoundariesUm, p.decorations.groupBoundariesUm);

  MarksPreviewRequest m;
  m.jobName = "K";
  m.decorations.marksStyle = output::RegMarkStyle::Roland;
  m.decorations.fotoba = true;
  m.decorations.barcode = true;
  m.decorations.pieceQr = true;
  // None of the eleven fields of this request is a resolution, so the exportDpi of 300 comes from
  // the conversion and not from m, whereas the preview took its 300 from p. The preview flag
  // differs too: on for the preview, off here.
  const output::ExportOptions mo = export_options_from_marks_preview(m);
  EXPECT_EQ(mo.jobName, "K");
  EXPECT_EQ(mo.exportDpi, 300u);
  EXPECT_EQ(mo.decorations.marksStyle, output::RegMarkStyle::Roland);
  EXPECT_TRUE(mo.decorations.fotoba && mo.decorations.barcode && mo.decorations.pieceQr);
  EXPECT_FALSE(mo.decorations.marks || mo.decorations.qr || mo.preview || mo.decorations.densityBarsUm || mo.cutSpot);
  EXPECT_EQ(mo.decorations.densityBarsOffsetUm, 0);
}

TEST(MarksPreviewRequest, OverlayResolution) {
  struct Case {
    std::int64_t w, h;
    std::uint32_t dpi;
  };
  // The expected values fit 35560000 divided by the width, which no height in the table exceeds:
  // 35560000 / 600000 is 59.27, cut to 59, and 35560000 / 5080000 is exactly 7. The result is held
  // between 6 and 96, so a width of 1 ends at 96. Sheets with both sides at zero or below also get
  // 96 and not an error.
  const Case cases[] = {
      {600000, 400000, 59},  // 59.27
      {6000000, 10, 6},      // 5.93 truncated to 5, raised to 6
      {300000, 200000, 96},  // 118.5 capped
      {0, 0, 96},
      {1, -5, 96},
      {370416, 1000, 96},   // exactly 96.0
      {5080000, 5080000, 7},
      {-4, -9, 96},
  };
  for (const Case& c : cases) {
    // Index and used area are 0 in each call, so the rows show the effect of width and height
    // alone.
    EXPECT_EQ(marks_overlay_dpi(job::Sheet{0, c.w, c.h, 0}), c.dpi) << c.w << " x " << c.h;
  }
}

}  // namespace
}  // namespace tq::payloads::testing
