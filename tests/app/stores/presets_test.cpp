/*
 * Exercises the preset store and the file behind it: validation, upsert, delete, batch import,
 * exchange with other files, and loading at start. Most tests build a PresetStore from a path and
 * a starting list, which writes nothing by itself, then run operations on it and compare the
 * returned list, the stored list or the bytes on disk. Expected file contents come from
 * payloads::presets_to_pretty_json, so these tests tie the store to that serializer without fixing
 * the JSON layout. Failures are compared by their exact text, so rewording an error breaks tests
 * here.
 */
#include "app/stores/presets.hpp"

#include <gtest/gtest.h>

#include "tests/app/stores/store_dir.hpp"

namespace tq::stores {
namespace {

using job::CostModel;
using job::MaterialPreset;
using job::PrintMode;
using test::fresh_dir;
using test::read_file;
using test::write_file;

// Gives a preset that passes validation until a test spoils a field. What isn't set here, such as
// the side margins, row gutter, height and segment length, keeps the defaults of MaterialPreset.
MaterialPreset valid(std::string id, std::string name = "P") {
  MaterialPreset p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.widthUm = 300000;
  p.marginUm = 1000;
  p.gutterUm = 1000;
  p.exportDpi = 300;
  p.currency = "EUR";
  return p;
}

// Keeps list order and duplicates, so one comparison checks membership, position and repeated ids
// together.
std::vector<std::string> ids(const PresetList& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.id);
  return out;
}

TEST(Presets, TheElevenBuiltInsInOrder) {
  struct Row {
    const char* id;
    const char* name;
    PrintMode mode;
    // Lengths are in micrometres: 560 mm is 560000, and 24 in is 24 × 25400 = 609600.
    std::int64_t width;
    std::int64_t maxSegment;
    std::int64_t bleed;
    CostModel model;
  } rows[] = {
      {"builtin-dtf-560", "DTF roll 560 mm", PrintMode::Dtf, 560000, 1000000, 0, CostModel::PerMeter},
      {"builtin-dtf-300", "DTF roll 300 mm", PrintMode::Dtf, 300000, 1000000, 0, CostModel::PerMeter},
      {"builtin-uv-a3", "UV A3", PrintMode::Uv, 297000, 420000, 0, CostModel::PerSqm},
      {"builtin-sticker-a2", "Sticker A2", PrintMode::Sticker, 420000, 594000, 1000, CostModel::PerSqm},
      {"builtin-roll-24in", "Roll 24 in", PrintMode::Dtf, 609600, 1000000, 0, CostModel::PerMeter},
      {"builtin-dtf-600", "DTF roll 600 mm", PrintMode::Dtf, 600000, 1000000, 0, CostModel::PerMeter},
      {"builtin-dtf-330", "DTF roll 330 mm (A3+)", PrintMode::Dtf, 330000, 1000000, 0, CostModel::PerMeter},
      {"builtin-dtf-a3", "DTF A3", PrintMode::Dtf, 297000, 420000, 0, CostModel::PerSqm},
      {"builtin-gang-22x60", "Gang sheet 22\xc3\x97" "60 in", PrintMode::Dtf, 558800, 1524000, 0, CostModel::PerSqm},
      {"builtin-uvdtf-300", "UV DTF roll 300 mm", PrintMode::Uv, 300000, 1000000, 0, CostModel::PerSqm},
      {"builtin-sticker-a3p", "Sticker A3+ (329\xc3\x97" "483)", PrintMode::Sticker, 329000, 483000, 1000,
       CostModel::PerSqm},
  };
  const PresetList builtins = builtin_presets();
  // The loop below indexes rows by the size of the built-in list, so a longer list has to stop the
  // test here before it reads past the table.
  ASSERT_EQ(builtins.size(), std::size(rows));
  for (std::size_t i = 0; i < builtins.size(); ++i) {
    // Rows and built-ins are paired by position, so a preset inserted in the middle shifts the
    // later ones and fails their rows too.
    const Row& r = rows[i];
    const MaterialPreset& p = builtins[i];
    SCOPED_TRACE(r.id);
    // Both sides may come from the same factory, so this equality can't notice a change in the
    // values it fills in by itself. The literal checks below pin those.
    EXPECT_EQ(p, make_builtin_preset(r.id, r.name, r.mode, r.width, r.maxSegment, r.bleed, r.model));
    // Even the A3 and A2 formats leave the height empty; their long side, 420 mm for A3, is held
    // as the maximum segment length.
    EXPECT_EQ(p.heightUm, std::nullopt);
    EXPECT_TRUE(p.autoTrimSegments);
    EXPECT_EQ(p.marginUm, 5000);
    for (auto side : {p.marginTopUm, p.marginRightUm, p.marginBottomUm, p.marginLeftUm}) EXPECT_EQ(side, 5000);
    EXPECT_EQ(p.gutterUm, 3000);
    EXPECT_EQ(p.gutterYUm, 3000);
    EXPECT_EQ(p.exportDpi, 300u);
    EXPECT_EQ(p.costValue, 0);
    EXPECT_EQ(p.currency, "EUR");
    EXPECT_EQ(p.rollLengthStepUm, 10000);
    EXPECT_TRUE(validate_preset(p).has_value());
  }
}

TEST(Presets, ValidationTextsInTheirOrder) {
  // The checks run in the order of these three texts, and a preset with several faults reports the
  // earliest. A top margin of -1 with width 0 gives the negative text, and a segment length of 0
  // with dpi 0 gives the size text.
  const std::string negative = "invalid margin/gutter/bleed: must be >= 0";
  const std::string size = "invalid size: width/height must be > 0";
  const std::string dpi = "invalid export dpi";
  struct Case {
    const char* what;
    // Applied to a fresh valid preset, so a case carries no faults but its own.
    std::function<void(MaterialPreset&)> edit;
    std::string text;  // empty: accepted
  } cases[] = {
      {"valid", [](MaterialPreset&) {}, ""},
      {"zero margins and gutters", [](MaterialPreset& p) { p.marginUm = p.gutterUm = 0; p.gutterYUm = 0; }, ""},
      {"negative top before zero width", [](MaterialPreset& p) { p.marginTopUm = -1; p.widthUm = 0; }, negative},
      {"negative margin", [](MaterialPreset& p) { p.marginUm = -1; }, negative},
      {"negative left", [](MaterialPreset& p) { p.marginLeftUm = -1; }, negative},
      {"negative gutter", [](MaterialPreset& p) { p.gutterUm = -1; }, negative},
      {"negative row gutter", [](MaterialPreset& p) { p.gutterYUm = -1; }, negative},
      {"negative bleed before dpi", [](MaterialPreset& p) { p.bleedUm = -5; p.exportDpi = 0; }, negative},
      {"zero width", [](MaterialPreset& p) { p.widthUm = 0; }, size},
      {"zero height", [](MaterialPreset& p) { p.heightUm = 0; }, size},
      {"zero segment before dpi", [](MaterialPreset& p) { p.maxSegmentLengthUm = 0; p.exportDpi = 0; }, size},
      {"dpi", [](MaterialPreset& p) { p.exportDpi = 0; }, dpi},
      {"other fields unchecked", [](MaterialPreset& p) { p.name = ""; p.costValue = -9; p.rollLengthStepUm = -1; }, ""},
  };
  const auto dir = fresh_dir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MaterialPreset p = valid("x");
    c.edit(p);
    // The cases share one path, and accepted ones write to it, but each store starts from the
    // empty list given here, so no case sees the presets of an earlier one.
    PresetStore store(dir / "presets.json", {});
    auto upserted = preset_upsert(store, p);
    if (c.text.empty()) {
      EXPECT_TRUE(upserted.has_value());
    } else {
      ASSERT_FALSE(upserted.has_value());
      EXPECT_EQ(upserted.error(), c.text);
      // A refused preset must not stay in memory either.
      EXPECT_TRUE(preset_list(store).empty());
    }
  }
}

TEST(Presets, UpsertReplacesInPlaceOrAppends) {
  const auto path = fresh_dir() / "presets.json";
  PresetStore store(path, {valid("a"), valid("b")});
  MaterialPreset a2 = valid("a", "renamed");
  auto list = preset_upsert(store, a2);
  ASSERT_TRUE(list.has_value());
  // Matching goes by id alone: the new name doesn't matter, and "a" keeps its place ahead of "b".
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((*list)[0].name, "renamed");
  list = preset_upsert(store, valid("c"));
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"a", "b", "c"}));
  // Each write replaces the file with the full list, so after two upserts it holds one array of
  // three presets.
  EXPECT_EQ(read_file(path), payloads::presets_to_pretty_json(*list));
}

TEST(Presets, DeleteWritesEvenWhenNothingMatches) {
  const auto path = fresh_dir() / "presets.json";
  // The constructor accepts the repeated id "a" as it stands, which lets the delete below show
  // that it removes both matches.
  PresetStore store(path, {valid("a"), valid("b"), valid("a")});
  auto list = preset_delete(store, "none");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"a", "b", "a"}));
  // Building the store created no file, so its presence proves that the delete without a match
  // wrote one.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(ids(*preset_delete(store, "a")), std::vector<std::string>{"b"});
  EXPECT_TRUE(preset_delete(store, "b")->empty());
  // Removing the last preset leaves a file with an empty array; the file itself isn't deleted.
  EXPECT_EQ(read_file(path), "[]");
}

TEST(Presets, ImportIsAllOrNothing) {
  const auto dir = fresh_dir();
  PresetStore store(dir / "presets.json", {valid("old")});
  MaterialPreset roll = valid("roll", "Roll");
  // The bad preset comes second, behind a valid one, so an import that stored entries as it
  // checked them would leave "a" behind.
  roll.bleedUm = -5;
  auto refused = preset_import_many(store, {valid("a", "A"), roll});
  ASSERT_FALSE(refused.has_value());
  // The prefix is the preset's name "Roll", not its id "roll".
  EXPECT_EQ(refused.error(), "Roll: invalid margin/gutter/bleed: must be >= 0");
  EXPECT_EQ(ids(preset_list(store)), std::vector<std::string>{"old"});
  EXPECT_FALSE(std::filesystem::exists(dir / "presets.json"));

  // One id twice in a file: the later one wins, at the first one's place.
  auto imported = preset_import_many(store, {valid("a", "first"), valid("old", "new"), valid("a", "second")});
  ASSERT_TRUE(imported.has_value());
  // Starting from [old], the first "a" is appended, "old" is replaced at index 0, and the second
  // "a" replaces index 1.
  EXPECT_EQ(ids(*imported), (std::vector<std::string>{"old", "a"}));
  EXPECT_EQ((*imported)[0].name, "new");
  EXPECT_EQ((*imported)[1].name, "second");
}

TEST(Presets, ImportFromFileCompletesOlderRecords) {
  const auto dir = fresh_dir();
  PresetStore store(dir / "presets.json", {});
  // This record has no maximum segment length, side margins or row gutter, so the import has to
  // derive them.
  write_file(dir / "older.tqpreset", R"([{"id": "o", "name": "Older", "printMode": "uv", "widthUm": 297000,
      "heightUm": 420000, "marginUm": 4000, "gutterUm": 2000, "bleedUm": 0, "exportDpi": 300,
      "costModel": "perSqm", "costValue": 0, "currency": "EUR", "rollLengthStepUm": 0}])");
  auto list = presets_from_file(store, dir / "older.tqpreset");
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 1u);
  const MaterialPreset& p = (*list)[0];
  EXPECT_EQ(p.heightUm, 420000);
  // Taken from the height of 420000. In the same way the left margin takes the general margin of
  // 4000 and the row gutter takes the gutter of 2000.
  EXPECT_EQ(p.maxSegmentLengthUm, 420000);
  EXPECT_EQ(p.marginLeftUm, 4000);
  EXPECT_EQ(p.gutterYUm, 2000);

  // Export and import again give the same list.
  ASSERT_TRUE(presets_to_file(store, dir / "out.tqpreset").has_value());
  EXPECT_EQ(read_file(dir / "out.tqpreset"), payloads::presets_to_pretty_json(*list));
  // The ids are already in the store, so the import replaces them in place and the list doesn't
  // grow. Equality also shows that the completed fields survive the round trip.
  EXPECT_EQ(*presets_from_file(store, dir / "out.tqpreset"), *list);
}

TEST(Presets, ImportRefusesWhatIsNotAPresetFile) {
  const auto dir = fresh_dir();
  PresetStore store(dir / "presets.json", {valid("a")});
  write_file(dir / "object.json", R"({"id": "a"})");
  auto object = presets_from_file(store, dir / "object.json");
  ASSERT_FALSE(object.has_value());
  EXPECT_TRUE(object.error().starts_with("not a preset file: ")) << object.error();
  // The text after the prefix is the parser's own error, passed on unchanged.
  EXPECT_EQ(object.error(), "not a preset file: " + payloads::presets_from_json(R"({"id": "a"})").error().text());

  auto missing = presets_from_file(store, dir / "missing.json");
  ASSERT_FALSE(missing.has_value());
  // A file that can't be opened gives the bare system text, without the "not a preset file"
  // prefix.
  EXPECT_EQ(missing.error(), "No such file or directory");

  // A file that is not text (UTF-16 with its byte-order mark, a Latin-1 name, a PNG) is refused as
  // invalid data before any JSON is read.
  for (const std::string& bytes : {std::string("\xff\xfe[\0]\0", 6), std::string(R"([{"name": "Caf)") + "\xe9\"}]",
                                  std::string("\x89PNG\r\n\x1a\n", 8)}) {
    write_file(dir / "binary.tqpreset", bytes);
    auto binary = presets_from_file(store, dir / "binary.tqpreset");
    ASSERT_FALSE(binary.has_value());
    // This is glibc's wording for an illegal byte sequence; another C library may phrase it
    // differently.
    EXPECT_EQ(binary.error(), "Invalid or incomplete multibyte or wide character");
  }
  // After all the refused imports the store still holds just its starting preset.
  EXPECT_EQ(ids(preset_list(store)), std::vector<std::string>{"a"});

  // Export doesn't create a missing parent folder; it reports the failure.
  auto unwritable = presets_to_file(store, dir / "no" / "out.tqpreset");
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error(), "No such file or directory");
}

TEST(Presets, FirstStartWritesTheBuiltInsAnUnreadableFileStays) {
  const auto dir = fresh_dir();
  auto first = load_preset_store(dir / "presets.json");
  EXPECT_EQ(preset_list(first), builtin_presets());
  EXPECT_EQ(read_file(dir / "presets.json"), payloads::presets_to_pretty_json(builtin_presets()));

  write_file(dir / "presets.json", "[{\"id\": ");
  auto broken = load_preset_store(dir / "presets.json");
  EXPECT_EQ(preset_list(broken), builtin_presets());
  // The built-ins stand in only in memory. Writing them here would destroy whatever the broken
  // file still contains.
  EXPECT_EQ(read_file(dir / "presets.json"), "[{\"id\": ");

  // A first start whose write fails keeps the built-ins in memory.
  test::write_file(dir / "file", "");
  // "file" is a regular file, so nothing can be created beneath it. The caller still gets a usable
  // store and no error.
  auto unwritable = load_preset_store(dir / "file" / "presets.json");
  EXPECT_EQ(preset_list(unwritable), builtin_presets());
}

}  // namespace
}  // namespace tq::stores
