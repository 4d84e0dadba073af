// The JSON forms of the job records: defaults, optional fields, array ends and value texts.
#include "core/job/json_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json/args.hpp"

namespace tq::job {
namespace {

using tq::json::from_text;
using tq::json::to_compact;

// Gives the whole error text, position suffix included. A text that reads without error yields
// "(read)", so an unexpected success shows up as a plain mismatch in the comparison.
template <class T>
std::string read_error(std::string_view text) {
  auto r = from_text<T>(text);
  return r ? "(read)" : r.error().text();
}

// Everything but the position suffix.
template <class T>
std::string read_message(std::string_view text) {
  auto r = from_text<T>(text);
  return r ? "(read)" : r.error().message;
}

// Raw JSON texts in the order of the array form, so string values carry their own quotes. Index i
// here belongs to index i of kPresetKeys; a change to one table needs the same change in the
// other.
const char* kPresetValues[20] = {R"("p1")", R"("Film")", R"("dtf")", "580000", "null", "1000000", "true",
                                 "5000",    "2000",       "null",     "null",   "null", "3000",    "null",
                                 "0",       "300",        R"("perSqm")", "1200", R"("EUR")", "100000"};
const char* kPresetKeys[20] = {"id",          "name",          "printMode",        "widthUm",   "heightUm",
                               "maxSegmentLengthUm", "autoTrimSegments", "marginUm", "marginTopUm",
                               "marginRightUm", "marginBottomUm", "marginLeftUm",     "gutterUm",  "gutterYUm",
                               "bleedUm",     "exportDpi",     "costModel",        "costValue", "currency",
                               "rollLengthStepUm"};

// Joins the first n values into an array; n = 0 gives "[]". n must not exceed 20, as the table is
// indexed without a check.
std::string preset_array(std::size_t n) {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::string(kPresetValues[i]);
  return s + "]";
}

// Builds the object form from the two tables, with keys from index 19 down to 0 when reversed. The
// default skip is empty and matches no key, so nothing is dropped.
std::string preset_object(bool reversed = false, const std::string& skip = "") {
  std::string s = "{";
  bool first = true;
  for (int k = 0; k < 20; ++k) {
    // The comma depends on first and not on k, because the skipped key may be the one that would
    // have come first.
    const int i = reversed ? 19 - k : k;
    if (kPresetKeys[i] == skip) continue;
    s += (first ? "\"" : ",\"") + std::string(kPresetKeys[i]) + "\":" + kPresetValues[i];
    first = false;
  }
  return s + "}";
}

// The reported length is the first position that could not be filled, which may lie beyond the
// real length: positions that may be absent are passed over. The last element, rollLengthStepUm,
// is required, so a shorter array cannot read.
TEST(MaterialPresetJson, ArrayNeedsAllTwentyElementsAndNamesTheFirstPositionNotLeftOff) {
  const auto full = from_text<MaterialPreset>(preset_array(20));
  ASSERT_TRUE(full.has_value()) << full.error().text();
  EXPECT_EQ(*full, *from_text<MaterialPreset>(preset_object()));
  struct Row {
    std::size_t length;
    std::size_t position;
  };
  // With 4 elements, position 4 (heightUm) may be absent, so the error names 5. With 8, the four
  // side margins at 8 to 11 are passed over and gutterUm at 12 is named. With 13, gutterYUm is
  // passed over and bleedUm at 14 is named.
  const Row rows[] = {{0, 0}, {3, 3}, {4, 5}, {5, 5}, {6, 7}, {7, 7}, {8, 12},
                      {10, 12}, {12, 12}, {13, 14}, {14, 14}, {15, 15}, {19, 19}};
  for (const Row& r : rows) {
    EXPECT_EQ(read_message<MaterialPreset>(preset_array(r.length)),
              "invalid length " + std::to_string(r.position) + ", expected struct MaterialPreset with 20 elements")
        << r.length;
  }
  EXPECT_EQ(read_error<MaterialPreset>("[]"),
            "invalid length 0, expected struct MaterialPreset with 20 elements at line 1 column 2");
}

TEST(MaterialPresetJson, ObjectFormFieldsAndDefaults) {
  const auto reversed = from_text<MaterialPreset>(preset_object(true));
  ASSERT_TRUE(reversed.has_value());
  // Keys were read in reverse order, yet the writer puts them out in record order, starting with
  // id.
  EXPECT_EQ(to_compact(*reversed).substr(0, 40), R"({"id":"p1","name":"Film","printMode":"dt)");

  // The key is missing here, so the true comes from the default and not from the text.
  auto p = from_text<MaterialPreset>(preset_object(false, "autoTrimSegments"));
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->autoTrimSegments);

  p = from_text<MaterialPreset>(R"({"id":"p","name":"n","printMode":"uv","widthUm":1,"marginUm":0,"gutterUm":0,)"
                                R"("bleedUm":0,"exportDpi":300,"costModel":"perMeter","costValue":0,"currency":"EUR",)"
                                R"("rollLengthStepUm":0,"autoTrimSegments":false})");
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_FALSE(p->autoTrimSegments);
  EXPECT_FALSE(p->heightUm || p->maxSegmentLengthUm || p->marginTopUm || p->marginRightUm || p->marginBottomUm ||
               p->marginLeftUm || p->gutterYUm);
  // Absent optional fields are written as explicit nulls, not left out of the object.
  const std::string written = to_compact(*p);
  for (const char* key : {"heightUm", "maxSegmentLengthUm", "marginTopUm", "marginRightUm", "marginBottomUm",
                          "marginLeftUm", "gutterYUm"}) {
    EXPECT_NE(written.find("\"" + std::string(key) + "\":null"), std::string::npos) << key;
  }

  const std::string base = preset_object(false, "autoTrimSegments");
  // Drops the closing brace and adds one more member. The base must lack that key, otherwise
  // reading would stop at the duplicate before looking at the value.
  auto with = [&](const std::string& extra) { return base.substr(0, base.size() - 1) + "," + extra + "}"; };
  // Null does not stand for the default: a field that may be missing can still refuse null.
  EXPECT_EQ(read_message<MaterialPreset>(with(R"("autoTrimSegments":null)")),
            "invalid type: null, expected a boolean");
  // Both currency and rollLengthStepUm are missing here; the error names the one that comes first
  // in the record.
  EXPECT_EQ(read_message<MaterialPreset>(
                R"({"id":"p","name":"n","printMode":"uv","widthUm":1,"marginUm":0,"gutterUm":0,"bleedUm":0,)"
                R"("exportDpi":300,"costModel":"perMeter","costValue":0})"),
            "missing field `currency`");

  const std::string no_dpi = preset_object(false, "exportDpi");
  // The base lacks exportDpi, so the value under test is the first one seen for that key. Even
  // 300.0, which has no fraction, is refused for an integer field.
  auto dpi = [&](const char* v) { return no_dpi.substr(0, no_dpi.size() - 1) + ",\"exportDpi\":" + v + "}"; };
  EXPECT_EQ(read_message<MaterialPreset>(dpi("300.0")), "invalid type: floating point `300.0`, expected u32");
  EXPECT_EQ(read_message<MaterialPreset>(dpi("-1")), "invalid value: integer `-1`, expected u32");

  const std::string no_mode = preset_object(false, "printMode");
  auto mode = [&](const char* v) { return no_mode.substr(0, no_mode.size() - 1) + ",\"printMode\":" + v + "}"; };
  EXPECT_EQ(read_message<MaterialPreset>(mode(R"("DTF")")),
            "unknown variant `DTF`, expected one of `dtf`, `dtg`, `uv`, `sticker`");
  const auto plain = from_text<MaterialPreset>(mode(R"("uv")"));
  // A variant may also be given as an object with one key and a null value. It reads the same as
  // the plain string and is written back as the string.
  const auto object = from_text<MaterialPreset>(mode(R"({"uv":null})"));
  ASSERT_TRUE(plain && object);
  EXPECT_EQ(*plain, *object);
  EXPECT_NE(to_compact(*object).find(R"("printMode":"uv")"), std::string::npos);
}

// Fourteen of the record's 18 elements, the shortest array shown to read. The four trailing
// elements fall back to their defaults.
const char* kArtwork14 = R"(["a1","logo","png",1181,945,300,null,99991,80010,null,true,null,"abc",null])";

TEST(ArtworkJson, FieldsDefaultsAndArrayEnd) {
  auto a = from_text<Artwork>(kArtwork14);
  ASSERT_TRUE(a.has_value()) << a.error().text();
  EXPECT_EQ(a->dpiX, 300.0);
  EXPECT_EQ(a->dpiY, std::nullopt);
  EXPECT_EQ(a->sourcePage, std::nullopt);
  EXPECT_EQ(a->colorMode, ColorMode::Rgb);
  EXPECT_FALSE(a->isVector);
  EXPECT_EQ(a->pdfBleedUm, std::nullopt);
  // One element shorter than kArtwork14. The dropped element was a null, but its place in the
  // array is still required, so the error names position 13.
  EXPECT_EQ(read_message<Artwork>(R"(["a1","logo","png",1181,945,300,null,99991,80010,null,true,null,"abc"])"),
            "invalid length 13, expected struct Artwork with 18 elements");

  // The closing brace is left off so that each case below can append further members before
  // closing the object.
  const std::string obj =
      R"({"id":"a1","name":"logo","sourceType":"png","originalWPx":1181,"originalHPx":945,"dpiX":300,)"
      R"("physicalWUm":99991,"physicalHUm":80010,"hasAlpha":true,"sourceHash":"abc")";
  a = from_text<Artwork>(obj + "}");
  ASSERT_TRUE(a.has_value()) << a.error().text();
  EXPECT_EQ(a->transparentBoundsUm, std::nullopt);
  EXPECT_EQ(a->colorMode, ColorMode::Rgb);
  EXPECT_NE(to_compact(*a).find(R"("thumbPath":null)"), std::string::npos);

  // The nested rectangle is given in its array form, with four numbers in place of an object.
  a = from_text<Artwork>(obj + R"(,"transparentBoundsUm":[0,0,10,10]})");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->transparentBoundsUm, (RectUm{0, 0, 10, 10}));
  EXPECT_EQ(read_message<Artwork>(obj + R"(,"transparentBoundsUm":5})"),
            "invalid type: integer `5`, expected struct RectUm");
  // Null fails differently by type: a boolean field reports the wrong type, while an enum field
  // reports "expected value", because null starts neither a string nor an object.
  EXPECT_EQ(read_message<Artwork>(obj + R"(,"isVector":null})"), "invalid type: null, expected a boolean");
  EXPECT_EQ(read_message<Artwork>(obj + R"(,"colorMode":null})"), "expected value");
  // A repeated key is reported before its value is read, so the -1 goes unnoticed here. To reach
  // the range check, the next case gives the key just once.
  EXPECT_EQ(read_message<Artwork>(obj + R"(,"originalWPx":-1})"), "duplicate field `originalWPx`");
  // Bad values are reported as they are met, before the check for missing fields; an object with a
  // single key is therefore enough.
  EXPECT_EQ(read_message<Artwork>(R"({"originalWPx":-1})"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_message<Artwork>(obj + R"(,"sourceType":"jpeg"})"), "duplicate field `sourceType`");
  EXPECT_EQ(read_message<Artwork>(R"({"sourceType":"jpeg"})"),
            "unknown variant `jpeg`, expected one of `png`, `jpg`, `tiff`, `svg`, `pdf`");

  // A NaN resolution is written as null and reads back as none.
  Artwork nan_dpi = *from_text<Artwork>(obj + "}");
  nan_dpi.dpiX = std::nan("");
  // The round trip does not preserve the record in this case: dpiX goes out as NaN and comes back
  // empty.
  const auto back = from_text<Artwork>(to_compact(nan_dpi));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->dpiX, std::nullopt);
}

TEST(JobItemJson, DefaultsAndRanges) {
  // Left without its closing brace so that cases can append members. A quantity of 0 is accepted
  // by the reader.
  const std::string base =
      R"({"id":"i","artworkId":"a","quantity":0,"allowRotate":true,"locked":false,"scaleMode":"fitPhysical")";
  auto item = from_text<JobItem>(base + "}");
  ASSERT_TRUE(item.has_value()) << item.error().text();
  EXPECT_EQ(item->quantity, 0u);
  EXPECT_EQ(item->bleedUm, 0);
  // The full text pins the order of the eleven fields, the nulls for absent ones and the written
  // default of bleedUm.
  EXPECT_EQ(to_compact(*item),
            R"({"id":"i","artworkId":"a","quantity":0,"allowRotate":true,"locked":false,"label":null,)"
            R"("customer":null,"scaleMode":"fitPhysical","targetWUm":null,"targetHUm":null,"bleedUm":0})");
  // bleedUm may be missing but not null, whereas the target sizes below accept null. The unknown
  // key "other" is skipped together with its value.
  EXPECT_EQ(read_message<JobItem>(base + R"(,"bleedUm":null})"), "invalid type: null, expected i64");
  EXPECT_TRUE(from_text<JobItem>(base + R"(,"targetWUm":null,"targetHUm":null,"other":{}})").has_value());
  EXPECT_EQ(read_message<JobItem>(R"({"id":"i","artworkId":"a","quantity":1,"allowRotate":true,"locked":false})"),
            "missing field `scaleMode`");
  // 4294967296 is 2^32, one above the largest u32. It must be refused and not wrap round to 0.
  EXPECT_EQ(read_message<JobItem>(R"({"quantity":4294967296})"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_message<JobItem>(R"({"scaleMode":"fit"})"),
            "unknown variant `fit`, expected `fitPhysical` or `explicit`");
  // Ten of eleven elements: the last, bleedUm, may be left off and becomes 0. With nine, position
  // 9 is missing and the read fails.
  item = from_text<JobItem>(R"(["i","a",1,true,false,null,null,"explicit",100,200])");
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->bleedUm, 0);
  EXPECT_EQ(read_message<JobItem>(R"(["i","a",1,true,false,null,null,"explicit",100])"),
            "invalid length 9, expected struct JobItem with 11 elements");
}

TEST(NestRecordsJson, NestInputDefaultsAndRanges) {
  // The instance is written as a five-element array; its sixth element, rotationDeg, is left off
  // and defaults to 0.
  const std::string base = R"({"instances":[["a",0,10000,20000,true]],"sheetWidthUm":580000,"marginUm":5000,"gutterUm":3000)";
  auto in = from_text<NestInput>(base + "}");
  ASSERT_TRUE(in.has_value()) << in.error().text();
  EXPECT_EQ(in->strategy, Strategy::Fast);
  EXPECT_EQ(in->align, Align::Left);
  EXPECT_TRUE(in->locked.empty());
  EXPECT_FALSE(in->trimSegments);
  EXPECT_EQ(in->freeAngleStepDeg, 0);
  EXPECT_FALSE(in->sheetHeightUm || in->timeBudgetMs || in->gutterYUm || in->marginTopUm);
  EXPECT_EQ(in->instances.at(0).rotationDeg, 0);
  EXPECT_EQ(read_message<NestInput>(base + R"(,"strategy":null})"), "expected value");
  // 65535 is the largest u16 and reads; 65536 in the next case is the first value refused.
  EXPECT_TRUE(from_text<NestInput>(base + R"(,"sheetHeightUm":null,"freeAngleStepDeg":65535})").has_value());
  EXPECT_EQ(read_message<NestInput>(base + R"(,"freeAngleStepDeg":65536})"),
            "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(read_message<NestInput>(base + R"(,"timeBudgetMs":-1})"), "invalid value: integer `-1`, expected u64");
  // The row gap gutterYUm is present but does not stand in for the required gutterUm.
  EXPECT_EQ(read_message<NestInput>(R"({"instances":[],"sheetWidthUm":1,"marginUm":0,"gutterYUm":0})"),
            "missing field `gutterUm`");
  // Five elements are given, positions 5 to 7 are passed over, and the required gutterUm at
  // position 8 is named.
  EXPECT_EQ(read_message<NestInput>(R"([[],1,null,0,null])"),
            "invalid length 8, expected struct NestInput with 16 elements");
  // Position 2 is not passed over. It may hold null, as in the case above, but an array that ends
  // before it fails there.
  EXPECT_EQ(read_message<NestInput>(R"([[],1])"), "invalid length 2, expected struct NestInput with 16 elements");
  EXPECT_EQ(read_message<Instance>(R"(["a",0,10000,20000])"),
            "invalid length 4, expected struct Instance with 6 elements");
}

TEST(NestRecordsJson, NestResultDefaultsAndWaste) {
  // An integer 0 is accepted for the floating-point wastePct and is written back as 0.0. The
  // missing groupBoundariesUm becomes an empty array.
  auto r = from_text<NestResult>(R"({"placements":[],"sheets":[],"wastePct":0,"unplacedItems":[],"errors":[]})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->wastePct, 0.0);
  EXPECT_EQ(to_compact(*r),
            R"({"placements":[],"sheets":[],"wastePct":0.0,"unplacedItems":[],"errors":[],"groupBoundariesUm":[]})");
  // The indented form uses two spaces per level, keeps empty arrays as [] on one line and ends
  // without a line feed.
  EXPECT_EQ(tq::json::to_pretty(*r),
            "{\n  \"placements\": [],\n  \"sheets\": [],\n  \"wastePct\": 0.0,\n  \"unplacedItems\": [],\n"
            "  \"errors\": [],\n  \"groupBoundariesUm\": []\n}");
  // Small values are written with an exponent, and whole values keep their ".0", so the text still
  // shows a floating-point number.
  r->wastePct = 0.000001;
  EXPECT_NE(to_compact(*r).find(R"("wastePct":1e-6,)"), std::string::npos);
  r->wastePct = 1.0;
  EXPECT_NE(to_compact(*r).find(R"("wastePct":1.0,)"), std::string::npos);
  // Variant names are matched by exact case; a capital first letter is enough to make the name
  // unknown.
  EXPECT_EQ(read_message<NestResult>(R"({"placements":[],"sheets":[],"wastePct":0,"unplacedItems":[],)"
                                     R"("errors":["PieceLargerThanSheet"]})"),
            "unknown variant `PieceLargerThanSheet`, expected `pieceLargerThanSheet` or `invalidMargin`");
  auto u = from_text<UnplacedItem>(R"({"itemId":"a","instanceIndex":0,"reason":""})");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->reason, "");
}

// Reads records from an already parsed argument tree instead of text. The same fields are
// accepted, but the order in which errors are found and the wording for surplus elements can
// differ.
TEST(NestRecordsJson, CommandArgumentRoad) {
  auto args = tq::json::parse(
      R"({"input":{"instances":[],"sheetWidthUm":1,"marginUm":0,"gutterUm":0,"strategy":"x","align":"y"},)"
      R"("positional":[[],1,null,0,null,null,null,null,0,null,"fast",null,[],"left",false,0,1]})");
  ASSERT_TRUE(args.has_value());
  // The invocation points into args, so args must stay alive while inv is used.
  const tq::json::Invocation inv{"optimize", &*args};
  // Keys are visited in ascending byte order: "align" fails before "strategy".
  EXPECT_EQ(tq::json::read_arg<NestInput>(inv, "input").error(),
            "invalid args `input` for command `optimize`: unknown variant `y`, expected one of `left`, `center`, "
            "`right`");
  // The array has 17 elements and the record has 16. The first sixteen are valid, so the surplus
  // is what gets reported.
  EXPECT_EQ(tq::json::read_arg<NestInput>(inv, "positional").error(),
            "invalid args `positional` for command `optimize`: invalid length 17, expected fewer elements in array");
  // The same record as text reports the first key written.
  EXPECT_EQ(read_message<NestInput>(R"({"strategy":"x","align":"y"})"),
            "unknown variant `x`, expected one of `fast`, `balanced`, `best30s`");
}

}  // namespace
}  // namespace tq::job
