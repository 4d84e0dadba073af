// The export request and the batch options: defaults, the array form, the rejection texts, and
// what the export commands make of them.
#include "app/payloads/export_request.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/app/payloads/arg_reading.hpp"
#include "tests/app/payloads/mapping_table.hpp"

namespace tq::payloads::testing {
namespace {

using output::RegMarkStyle;

// The eight required keys; `extra` adds members.
std::string req_args(std::string_view extra = "") {
  // Unlike manifest_with, `extra` comes without a leading comma, which is added below when there
  // is something to add. It lands after the required members, so a key repeated in it replaces the
  // value given here.
  std::string body = R"("jobName":"J","presetName":"P","exportDpi":300,"sheets":[],"placements":[],)"
                     R"("unplaced":[],"itemArtwork":{"i1":"a1"},"outDir":"/out")";
  if (!extra.empty()) body += "," + std::string(extra);
  return R"({"req":{)" + body + "}}";
}

// Fixes the command name to `export_job`, which is therefore the name in the rejection texts.
// `out` is written only when the reading succeeds and may be left off by cases that expect a
// refusal.
std::string read_req(std::string_view args, ExportRequest* out = nullptr) {
  return read_args_text(export_request_arg, "export_job", args, out);
}

TEST(ExportRequest, EightRequiredKeysGiveTheDefaults) {
  ExportRequest r;
  ASSERT_EQ(read_req(req_args(), &r), "(read)");
  ExportRequest expected;
  expected.jobName = "J";
  expected.presetName = "P";
  expected.exportDpi = 300;
  expected.itemArtwork = {{"i1", "a1"}};
  expected.outDir = "/out";
  EXPECT_EQ(r, expected);
  // The comparison above cannot notice a changed default, because both sides would take it from
  // the same struct. These lines pin the values themselves.
  EXPECT_TRUE(r.preview);
  EXPECT_EQ(r.cutShape, CutShape::Bbox);
  EXPECT_EQ(r.decorations.marksStyle, RegMarkStyle::Crosshair);
  EXPECT_FALSE(r.cutSpot || r.decorations.densityBarsUm || r.colorConvert);

  // The array form of exactly the eight required values reads the same.
  ExportRequest positional;
  // The array may stop after the eighth value, `outDir`, since the positions behind it have
  // defaults; one value fewer is refused in RejectionTexts.
  ASSERT_EQ(read_req(R"({"req":["J","P",300,[],[],[],{"i1":"a1"},"/out"]})", &positional), "(read)");
  EXPECT_EQ(positional, expected);

  // The null of an optional field and an unknown key change nothing.
  ExportRequest with_nulls;
  // Null stands for "not given" only where the field is optional: `preview` has a default but is a
  // plain boolean, and its null is refused in RejectionTexts.
  ASSERT_EQ(read_req(req_args(R"("cutSpot":null,"densityBarsUm":null,"colorConvert":null,"comment":[1])"),
                     &with_nulls),
            "(read)");
  EXPECT_EQ(with_nulls, expected);
}

TEST(ExportRequest, FieldsAsGiven) {
  ExportRequest r;
  // `exportDpi` appears twice in this text, first as 300 from req_args and then as 4294967295, the
  // largest value 32 unsigned bits hold; the later one counts. The style is given in its map form,
  // a single key with null, which reads like the bare string "icut".
  ASSERT_EQ(read_req(req_args(R"("preview":false,"marksStyle":{"icut":null},"colorConvert":"lab",)"
                              R"("cutShape":"contour","itemBleedUm":{"i1":-500},"densityBarsUm":5000,)"
                              R"("groupBoundariesUm":[10,20],"exportDpi":4294967295)"),
                     &r),
            "(read)");
  EXPECT_FALSE(r.preview);
  EXPECT_EQ(r.decorations.marksStyle, RegMarkStyle::Icut);
  // The mode is kept as the text given, whether or not it leads to a conversion: "lab" is accepted
  // here, and converts_colors answers false for it.
  EXPECT_EQ(r.colorConvert, "lab");
  EXPECT_EQ(r.cutShape, CutShape::Contour);
  EXPECT_EQ(r.itemBleedUm.at("i1"), -500);
  EXPECT_EQ(r.decorations.densityBarsUm, 5000);
  EXPECT_EQ(r.decorations.groupBoundariesUm, (std::vector<std::int64_t>{10, 20}));
  EXPECT_EQ(r.exportDpi, 4294967295u);
}

TEST(ExportRequest, RejectionTexts) {
  // The required values in positional form, without brackets so that a case can append to them.
  // Together with the 20 values of the last case they make 28, one more than the 27 the struct
  // has.
  const std::string eight = R"("J","P",300,[],[],[],{},"/out")";
  struct Case {
    std::string args;
    const char* reason;
  };
  // A value of the wrong type is reported before a missing field: the two objects that stop after
  // `exportDpi` also lack `sheets` and others, yet the error is about the number. When nothing is
  // given at all, the first field, `jobName`, is the one named.
  const Case cases[] = {
      {"{}", "command export_job missing required key req"},
      {R"({"req":null})", "invalid type: null, expected struct ExportRequest"},
      {R"({"req":{}})", "missing field `jobName`"},
      {req_args(R"("preview":null)"), "invalid type: null, expected a boolean"},
      {req_args(R"("marksStyle":"Crosshair")"),
       "unknown variant `Crosshair`, expected one of `crosshair`, `graphtec`, `summa`, `roland`, `mimakiType1`, "
       "`mimakiType2`, `icut`, `crop`, `silhouette`, `cricut`"},
      {req_args(R"("marksStyle":{"icut":1})"), "invalid type: integer `1`, expected unit"},
      {req_args(R"("marksStyle":3)"), "invalid type: integer `3`, expected string or map"},
      {req_args(R"("cutShape":"none")"), "unknown variant `none`, expected `bbox` or `contour`"},
      {R"({"req":{"jobName":"J","presetName":"P","exportDpi":300.0}})",
       "invalid type: floating point `300.0`, expected u32"},
      {R"({"req":{"jobName":"J","presetName":"P","exportDpi":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"req":["J","P",300,[],[],[],{}]})", "invalid length 7, expected struct ExportRequest with 27 elements"},
      {R"({"req":[)" + eight +
           R"(,null,"bbox",false,{},false,false,false,false,false,{},[],null,0,true,null,false,false,false,"crosshair",0]})",
       "invalid length 28, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_req(c.args), rejected("req", "export_job", c.reason)) << c.args;
  }
}

// No batch option is required, so the empty object and the empty array both read as the defaults.
TEST(BatchOptions, DefaultsAndRejections) {
  BatchOptions from_object;
  BatchOptions from_array;
  ASSERT_EQ(read_args_text(batch_options_arg, "batch_export", R"({"opts":{}})", &from_object), "(read)");
  ASSERT_EQ(read_args_text(batch_options_arg, "batch_export", R"({"opts":[]})", &from_array), "(read)");
  EXPECT_EQ(from_object, BatchOptions{});
  EXPECT_EQ(from_array, BatchOptions{});

  BatchOptions some;
  // The positional order differs from the request's: the colour mode, the spot name and the cut
  // shape come first here.
  ASSERT_EQ(read_args_text(batch_options_arg, "batch_export", R"({"opts":["cmyk","CutContour","contour"]})", &some),
            "(read)");
  EXPECT_EQ(some.colorConvert, "cmyk");
  EXPECT_EQ(some.cutSpot, "CutContour");
  EXPECT_EQ(some.cutShape, CutShape::Contour);

  struct Case {
    const char* args;
    const char* reason;
  };
  // The last array has 12 values for 11 fields. Its values fit their positions up to the eleventh,
  // so the length is what gets refused.
  const Case cases[] = {
      {R"({"opts":null})", "invalid type: null, expected struct BatchOptions"},
      {R"({})", "command batch_export missing required key opts"},
      {R"({"opts":[null,null,"bbox",false,false,false,false,false,false,false,"crosshair",1]})",
       "invalid length 12, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_args_text(batch_options_arg, "batch_export", c.args), rejected("opts", "batch_export", c.reason))
        << c.args;
  }
}

TEST(RegMarkStyle, BareArgument) {
  // Starts from a style other than the expected one, so the check below shows that the reader
  // really wrote to it.
  RegMarkStyle style = RegMarkStyle::Crosshair;
  ASSERT_EQ(read_args_text(reg_mark_style_arg, "marks_clearance", R"({"style":"mimakiType2","marks":true})", &style),
            "(read)");
  EXPECT_EQ(style, RegMarkStyle::MimakiType2);
  // Without an `out` argument the value type stays void, and the helper leaves out the step that
  // stores the result at compile time.
  EXPECT_EQ(read_args_text(reg_mark_style_arg, "marks_clearance", R"({"marks":true})"),
            rejected("style", "marks_clearance", "command marks_clearance missing required key style"));
  // Every style writes its name and reads back.
  for (int i = 0; i <= static_cast<int>(RegMarkStyle::Cricut); ++i) {
    // The loop counts through the underlying numbers, which relies on the styles being numbered
    // from 0 without gaps and on Cricut being the last. A style added behind it needs a new upper
    // bound here.
    const auto s = static_cast<RegMarkStyle>(i);
    auto back = json::from_text<RegMarkStyle>(json::to_compact(s));
    ASSERT_TRUE(back.has_value()) << i;
    EXPECT_EQ(*back, s);
  }
}

TEST(ExportRequest, MappingIntoExportOptions) {
  ExportRequest r;
  ASSERT_EQ(read_req(req_args(R"("cutSpot":"Cut","cutShape":"contour","cutHoles":true,"marks":true,)"
                              R"("qr":true,"pieceQr":true,"labels":{"i1":"Anna"},"densityBarsOffsetUm":7,)"
                              R"("preview":false,"cutPlt":true,"marksStyle":"summa","colorConvert":"rgb")"),
                     &r),
            "(read)");
  // Shared pointers compare by address, so the check against `profile` below asks for this very
  // object and not for one with equal bytes.
  auto profile = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2});
  const output::ExportOptions o = export_options_from_request(r, profile);
  EXPECT_EQ(o.jobName, "J");
  EXPECT_EQ(o.presetName, "P");
  EXPECT_EQ(o.exportDpi, 300u);
  EXPECT_EQ(o.cutSpot, "Cut");
  // The shape turns into a flag on the way: Contour gives true, and the default Bbox gives false.
  EXPECT_TRUE(o.cutContour);
  EXPECT_TRUE(o.cutHoles && o.decorations.marks && o.decorations.qr && o.decorations.pieceQr && o.cutPlt);
  EXPECT_FALSE(o.decorations.fotoba || o.decorations.barcode || o.cutDxf || o.cutInPdf || o.preview);
  EXPECT_EQ(o.decorations.labels, r.decorations.labels);
  EXPECT_EQ(o.decorations.densityBarsOffsetUm, 7);
  EXPECT_EQ(o.decorations.marksStyle, RegMarkStyle::Summa);
  EXPECT_EQ(o.printerProfile, profile);

  // A batch job keeps its names and geometry; the batch sets its switches and turns the rest off.
  output::ExportOptions job = o;
  // Only three options are set and the others keep their defaults. That matters because the batch
  // overwrites and does not merge: the job arrives with marks, holes, contour and PLT on, and the
  // defaults switch them off.
  BatchOptions opts;
  opts.cutSpot = "Thru";
  opts.decorations.fotoba = true;
  opts.decorations.marksStyle = RegMarkStyle::Cricut;
  apply_batch_options(opts, job);
  EXPECT_EQ(job.jobName, "J");
  EXPECT_EQ(job.cutSpot, "Thru");
  EXPECT_FALSE(job.cutContour || job.cutHoles || job.decorations.marks || job.cutPlt);
  EXPECT_TRUE(job.decorations.fotoba);
  // QR codes, preview and density bars have no batch option to carry them, so applying the batch
  // has to clear them itself. The offset goes back from 7 to 0 as well.
  EXPECT_FALSE(job.decorations.qr || job.decorations.pieceQr || job.preview ||
               job.decorations.densityBarsUm.has_value());
  EXPECT_EQ(job.decorations.densityBarsOffsetUm, 0);
  EXPECT_EQ(job.decorations.marksStyle, RegMarkStyle::Cricut);
}

TEST(ExportRequest, EveryFieldReachesTheExportOptions) {
  using O = output::ExportOptions;
  using R = ExportRequest;
  // These three records are used on both sides of their rows, in the request and in the expected
  // options, so the two cannot drift apart. The lambdas capture them by reference, so they have to
  // outlive the check.
  const job::Sheet sheet{0, 100000, 50000, 0};
  const job::Placement placed{"pl-a-0", "a", 0, 0, 1000, 2000, 10000, 20000, 0, false};
  const job::UnplacedItem unplaced{"b", 1, "too large"};
  // Each row pairs an edit of the request with the edit expected in the options. An empty second
  // function marks a field with no counterpart there, as for `itemArtwork`, `outDir` and
  // `colorConvert`. The 27 rows match the 27 elements named in the length error, so a new field
  // needs a row here and new numbers in RejectionTexts.
  const MappingRow<R> rows[] = {
      {"jobName", [](R& r) { r.jobName = "J2"; }, [](O& o) { o.jobName = "J2"; }},
      {"presetName", [](R& r) { r.presetName = "P2"; }, [](O& o) { o.presetName = "P2"; }},
      {"exportDpi", [](R& r) { r.exportDpi = 600; }, [](O& o) { o.exportDpi = 600; }},
      {"sheets", [&](R& r) { r.sheets = {sheet}; }, [&](O& o) { o.sheets = {sheet}; }},
      {"placements", [&](R& r) { r.placements = {placed}; },
       [&](O& o) {
         o.placements = {placed};
         // Placements change two options at once: the list itself and the item size worked out
         // from it. At rotation 0 the placed box of 10000 by 20000 is the item's size unchanged.
         o.itemSizeUm = {{"a", {10000, 20000}}};
       }},
      {"unplaced", [&](R& r) { r.unplaced = {unplaced}; }, [&](O& o) { o.unplaced = {unplaced}; }},
      {"itemArtwork", [](R& r) { r.itemArtwork = {{"a", "art"}}; }, {}},
      {"outDir", [](R& r) { r.outDir = "/out"; }, {}},
      {"cutSpot", [](R& r) { r.cutSpot = "Cut"; }, [](O& o) { o.cutSpot = "Cut"; }},
      {"cutShape", [](R& r) { r.cutShape = CutShape::Contour; }, [](O& o) { o.cutContour = true; }},
      {"cutHoles", [](R& r) { r.cutHoles = true; }, [](O& o) { o.cutHoles = true; }},
      {"itemBleedUm", [](R& r) { r.itemBleedUm = {{"a", 300}}; }, [](O& o) { o.itemBleedUm = {{"a", 300}}; }},
      {"marks", [](R& r) { r.decorations.marks = true; }, [](O& o) { o.decorations.marks = true; }},
      {"fotoba", [](R& r) { r.decorations.fotoba = true; }, [](O& o) { o.decorations.fotoba = true; }},
      {"barcode", [](R& r) { r.decorations.barcode = true; }, [](O& o) { o.decorations.barcode = true; }},
      {"qr", [](R& r) { r.decorations.qr = true; }, [](O& o) { o.decorations.qr = true; }},
      {"pieceQr", [](R& r) { r.decorations.pieceQr = true; }, [](O& o) { o.decorations.pieceQr = true; }},
      {"labels", [](R& r) { r.decorations.labels = {{"a", "Anna"}}; },
       [](O& o) { o.decorations.labels = {{"a", "Anna"}}; }},
      {"groupBoundariesUm", [](R& r) { r.decorations.groupBoundariesUm = {5000}; },
       [](O& o) { o.decorations.groupBoundariesUm = {5000}; }},
      {"densityBarsUm", [](R& r) { r.decorations.densityBarsUm = 4000; },
       [](O& o) { o.decorations.densityBarsUm = 4000; }},
      {"densityBarsOffsetUm", [](R& r) { r.decorations.densityBarsOffsetUm = 7; },
       [](O& o) { o.decorations.densityBarsOffsetUm = 7; }},
      {"preview", [](R& r) { r.preview = false; }, [](O& o) { o.preview = false; }},
      {"colorConvert", [](R& r) { r.colorConvert = "cmyk"; }, {}},
      {"cutDxf", [](R& r) { r.cutDxf = true; }, [](O& o) { o.cutDxf = true; }},
      {"cutPlt", [](R& r) { r.cutPlt = true; }, [](O& o) { o.cutPlt = true; }},
      {"cutInPdf", [](R& r) { r.cutInPdf = true; }, [](O& o) { o.cutInPdf = true; }},
      {"marksStyle", [](R& r) { r.decorations.marksStyle = RegMarkStyle::Summa; },
       [](O& o) { o.decorations.marksStyle = RegMarkStyle::Summa; }},
  };
  auto profile = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2});
  // The profile is a second argument and not a field of the request, so it is bound here to give a
  // function of the request alone. Having no row of its own, it is checked separately after the
  // table.
  const auto map = [&](const R& r) { return export_options_from_request(r, profile); };
  check_mapping<R>(map, R{}, rows);
  EXPECT_EQ(map(R{}).printerProfile, profile);
}

TEST(BatchOptions, EverySwitchReachesTheExportOptions) {
  using O = output::ExportOptions;
  using B = BatchOptions;
  // A job with every switch the batch turns off on, and its names kept.
  O job;
  // The job starts with these switched on, since a job where they were already off could not show
  // that the batch clears them.
  job.jobName = "J";
  job.decorations.qr = job.decorations.pieceQr = job.preview = true;
  job.decorations.densityBarsUm = 4000;
  job.decorations.densityBarsOffsetUm = 2;
  const MappingRow<B> rows[] = {
      {"colorConvert", [](B& b) { b.colorConvert = "rgb"; }, {}},
      {"cutSpot", [](B& b) { b.cutSpot = "Thru"; }, [](O& o) { o.cutSpot = "Thru"; }},
      {"cutShape", [](B& b) { b.cutShape = CutShape::Contour; }, [](O& o) { o.cutContour = true; }},
      {"cutHoles", [](B& b) { b.cutHoles = true; }, [](O& o) { o.cutHoles = true; }},
      {"marks", [](B& b) { b.decorations.marks = true; }, [](O& o) { o.decorations.marks = true; }},
      {"fotoba", [](B& b) { b.decorations.fotoba = true; }, [](O& o) { o.decorations.fotoba = true; }},
      {"barcode", [](B& b) { b.decorations.barcode = true; }, [](O& o) { o.decorations.barcode = true; }},
      {"cutDxf", [](B& b) { b.cutDxf = true; }, [](O& o) { o.cutDxf = true; }},
      {"cutPlt", [](B& b) { b.cutPlt = true; }, [](O& o) { o.cutPlt = true; }},
      {"cutInPdf", [](B& b) { b.cutInPdf = true; }, [](O& o) { o.cutInPdf = true; }},
      {"marksStyle", [](B& b) { b.decorations.marksStyle = RegMarkStyle::Cricut; },
       [](O& o) { o.decorations.marksStyle = RegMarkStyle::Cricut; }},
  };
  const auto map = [&](const B& b) {
    // apply_batch_options changes its argument in place, so each call works on a fresh copy;
    // otherwise the switch set by one row would still be on in the next.
    O o = job;
    apply_batch_options(b, o);
    return o;
  };
  check_mapping<B>(map, B{}, rows);
}

TEST(ExportRequest, ItemSizesComeFromQuarterTurnedPlacements) {
  ExportRequest r;
  // A quarter turn lets the item's own size be read off the placed box. At 270 degrees the sides
  // are swapped, so 10000 by 20000 gives 20000 by 10000 for "a"; at 180 they stay, so "b" keeps
  // 7000 by 3000. "c" has just a free angle and gets no entry at all.
  r.placements = {
      {"pl-a-0", "a", 0, 0, 0, 0, 21213, 21213, 45, false},  // a free angle tells nothing
      {"pl-a-1", "a", 1, 0, 0, 0, 10000, 20000, 270, false},
      {"pl-a-2", "a", 2, 0, 0, 0, 30000, 5000, 0, false},  // only the first quarter turn counts
      {"pl-b-0", "b", 0, 0, 0, 0, 7000, 3000, 180, false},
      {"pl-c-0", "c", 0, 0, 0, 0, 13000, 13000, 30, false},
  };
  const output::ExportOptions o = export_options_from_request(r, nullptr);
  EXPECT_EQ(o.itemSizeUm, (std::map<std::string, job::BoxSize>{{"a", {20000, 10000}}, {"b", {7000, 3000}}}));
}

TEST(ExportRequest, ColourConversionModes) {
  // The match is exact and minds the case: "rgb" converts and "RGB" does not. An absent mode means
  // no conversion.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"rgb", true}, {"cmyk", true}, {"lab", false}, {"RGB", false}, {"", false}, {std::nullopt, false}};
  for (const auto& [mode, converts] : cases) EXPECT_EQ(converts_colors(mode), converts) << mode.value_or("(none)");
}

}  // namespace
}  // namespace tq::payloads::testing
