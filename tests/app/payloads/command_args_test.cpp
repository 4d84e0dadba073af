/*
 * Reads command arguments from JSON text and checks the records or the exact rejection text that
 * comes back. The long table of rules goes through `read`, which parses the text, finds the
 * command's table entry and turns success and failure into one string, while the other tests call
 * the typed readers and look at the values. Small text builders supply a valid preset, manifest
 * and nest input, so a case spells out little more than the member it is about. An Invocation
 * holds a pointer to the parsed payload, so the payload has to live in a variable until the
 * reading is done.
 */
#include "app/payloads/command_args.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tq::payloads {
namespace {

// A preset the reader accepts in full. It also stands third in the positional manifest case, which
// expects "invalid length 5": were this text refused, the reading would stop at the preset and
// report another error.
const char* const kPreset =
    R"({"id":"p","name":"P","printMode":"dtf","widthUm":1,"marginUm":0,"gutterUm":0,"bleedUm":0,)"
    R"("exportDpi":300,"costModel":"perMeter","costValue":0,"currency":"EUR","rollLengthStepUm":0})";

// `extra` is pasted in as raw text after the last member, so it has to be empty or begin with a
// comma. Because a repeated key keeps its last value, it can also replace a member:
// `,"schemaVersion":2` wins over the 1 written here.
std::string manifest_with(const std::string& extra) {
  return std::string(R"({"schemaVersion":1,"preset":)") + kPreset + R"(,"items":[],"artworks":[])" + extra + "}";
}

// Left open on purpose: the closing brace is missing so that a case can add members before it. `in
// + R"(},"groups":[]})"` closes the input and goes on with the next argument, while a case that
// adds `"align"` ends in two braces, one for the input and one for the argument object.
const char* const kInput = R"({"instances":[],"sheetWidthUm":100000,"marginUm":0,"gutterUm":0)";

// Reads the arguments of `command` from the argument object text: the arguments read back in
// compact JSON, or the rejection text.
std::string read(std::string_view command, const std::string& args) {
  auto payload = json::parse(args);
  // EXPECT records a failure but does not leave the function, hence the plain return after it. The
  // empty text then fails the caller's check too, as it neither starts with "[" nor equals a
  // rejection.
  EXPECT_TRUE(payload.has_value()) << args;
  if (!payload) return "";
  auto entry = find_command_args(command);
  EXPECT_TRUE(entry.has_value()) << command;
  if (!entry) return "";
  auto out = entry->read_compact(json::Invocation{command, &*payload, false});
  // Success and rejection share one return type; the caller tells them apart by the first
  // character, since the arguments read back form an array and a rejection starts with "invalid
  // args".
  return out ? *out : out.error();
}

// The order of the keys is part of the contract, because it decides which error is reported when
// several arguments are wrong: `save_job` lists path before manifest, so `{"manifest":5}` is
// refused for the missing path.
TEST(CommandArgs, TheTableListsEachCommandOnceWithItsKeysInReadingOrder) {
  const auto table = command_args_table();
  std::set<std::string_view> seen;
  // A set's insert reports false in `second` when the value is already there, so a command listed
  // twice fails here and is named in the message.
  for (const auto& e : table) EXPECT_TRUE(seen.insert(e.command).second) << e.command;
  EXPECT_EQ(find_command_args("save_job")->keys, (std::vector<std::string_view>{"path", "manifest"}));
  EXPECT_EQ(find_command_args("optimize_by_group")->keys, (std::vector<std::string_view>{"input", "groups"}));
  EXPECT_EQ(find_command_args("cut_outlines")->keys, (std::vector<std::string_view>{"items", "holes"}));
  EXPECT_FALSE(find_command_args("no_such_command").has_value());
}

TEST(CommandArgs, TypedReadingGivesTheRecords) {
  // The manifest text names no strategy, so the check for Fast further down is a check of the
  // default.
  const auto payload = json::parse(R"({"path":"/tmp/j.tssjob","manifest":)" + manifest_with("") + "}").value();
  auto args = read_args(commands::save_job, json::Invocation{"save_job", &payload, false});
  ASSERT_TRUE(args.has_value()) << args.error();
  EXPECT_EQ(std::get<0>(*args), "/tmp/j.tssjob");
  EXPECT_EQ(std::get<1>(*args).preset.currency, "EUR");
  EXPECT_EQ(std::get<1>(*args).strategy, job::Strategy::Fast);

  // One item comes as an array and one as an object, so both forms are read within the same list.
  // `holes` is written first, yet it comes back as the second value of the tuple: the table's
  // order counts, not the order in the text.
  const auto items = json::parse(R"({"holes":true,"items":[["i","a",1,2,-3],)"
                                 R"({"itemId":"j","artworkId":"b","wUm":4,"hUm":5,"bleedUm":0}]})")
                         .value();
  auto outlines = read_args(commands::cut_outlines, json::Invocation{"cut_outlines", &items, false});
  ASSERT_TRUE(outlines.has_value()) << outlines.error();
  const auto& pieces = std::get<0>(*outlines);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], (CutPreviewItem{"i", "a", 1, 2, -3}));
  EXPECT_TRUE(std::get<1>(*outlines));

  // The payload still carries `path` from the save_job reading; the manifest is found by its key
  // and the other member does not disturb it.
  EXPECT_EQ(job_manifest_arg(json::Invocation{"archive_job", &payload, false})->schemaVersion, 1u);
}

TEST(CommandArgs, RulesOfTheArgumentRoad) {
  struct Case {
    const char* command;
    std::string args;
    std::string want;  // the arguments read back, or the rejection text
  };
  const std::string m = manifest_with("");
  const std::string in = kInput;
  // For a short array the reported length is the index of the first position that needs a value,
  // not the number of values given. The manifest `[1]` gives 2: index 0 holds 1, index 1 may be
  // left off, and index 2, the preset, may not. The input `[[],1,null,0,0]` has five values but
  // gives 8, since indexes 5 to 7 may be left off.
  const Case cases[] = {
      // Arguments are read in table order; the first failure wins and the rest is not read.
      {"save_job", R"({"manifest":5})", "invalid args `path` for command `save_job`: command save_job missing required key path"},
      {"save_job", R"({"path":1,"manifest":5})", "invalid args `path` for command `save_job`: invalid type: integer `1`, expected a string"},
      {"save_job", R"({"path":"p","manifest":null})",
       "invalid args `manifest` for command `save_job`: invalid type: null, expected struct JobManifest"},
      {"save_job", R"({"path":"p","manifest":)" + manifest_with(R"(,"strategy":"trueshape")") + "}",
       "invalid args `manifest` for command `save_job`: unknown variant `trueshape`, expected one of `fast`, `balanced`, `best30s`"},
      {"save_autosave", R"({"manifest":)" + manifest_with(R"(,"schemaVersion":2)") + "}", "ok"},
      {"archive_job", R"({"manifest":)" + manifest_with(R"(,"schemaVersion":1.0)") + "}",
       "invalid args `manifest` for command `archive_job`: invalid type: floating point `1.0`, expected u32"},
      {"archive_job", R"({"manifest":[1,null,)" + std::string(kPreset) + R"(,[],[]]})",
       "invalid args `manifest` for command `archive_job`: invalid length 5, expected struct JobManifest with 8 elements"},
      {"archive_job", R"({"manifest":[1]})",
       "invalid args `manifest` for command `archive_job`: invalid length 2, expected struct JobManifest with 8 elements"},
      {"optimize", R"({})", "invalid args `input` for command `optimize`: command optimize missing required key input"},
      {"optimize", R"({"input":"x"})", "invalid args `input` for command `optimize`: invalid type: string \"x\", expected struct NestInput"},
      // Keys are visited in ascending byte order: "align" comes before "strategy".
      {"optimize", R"({"input":)" + in + R"(,"strategy":"Fast","align":"middle"}})",
       "invalid args `input` for command `optimize`: unknown variant `middle`, expected one of `left`, `center`, `right`"},
      // A key given twice keeps its last value.
      {"optimize", R"({"input":)" + in + R"(,"strategy":"nope","strategy":"best30s"}})", "ok"},
      {"optimize", R"({"input":)" + in + R"(,"strategy":{}}})",
       "invalid args `input` for command `optimize`: invalid value: map, expected map with a single key"},
      {"optimize", R"({"input":)" + in + R"(,"strategy":{"fast":null,"balanced":null}}})",
       "invalid args `input` for command `optimize`: invalid value: map, expected map with a single key"},
      {"optimize", R"({"input":)" + in + R"(,"strategy":2}})",
       "invalid args `input` for command `optimize`: invalid type: integer `2`, expected string or map"},
      {"optimize", R"({"input":)" + in + R"(,"timeBudgetMs":30000.0}})",
       "invalid args `input` for command `optimize`: invalid type: floating point `30000.0`, expected u64"},
      {"optimize", R"({"input":)" + in + R"(,"freeAngleStepDeg":65536}})",
       "invalid args `input` for command `optimize`: invalid value: integer `65536`, expected u16"},
      // Positional forms: too short names the first position that may not be left off, too long
      // is refused by its length.
      {"optimize", R"({"input":[[],1,null,0,0]})",
       "invalid args `input` for command `optimize`: invalid length 8, expected struct NestInput with 16 elements"},
      {"optimize", R"({"input":[[],1,null]})",
       "invalid args `input` for command `optimize`: invalid length 3, expected struct NestInput with 16 elements"},
      {"optimize", R"({"input":[[],1,null,0,null,null,null,null,0,null,"fast",null,[],"left",false,0,7]})",
       "invalid args `input` for command `optimize`: invalid length 17, expected fewer elements in array"},
      {"optimize", R"({"input":{"instances":[["a",0,10000,20000]],"sheetWidthUm":1,"marginUm":0,"gutterUm":0}})",
       "invalid args `input` for command `optimize`: invalid length 4, expected struct Instance with 6 elements"},
      {"optimize", R"({"input":{"instances":[["a",0,1,2,true,0,9]],"sheetWidthUm":1,"marginUm":0,"gutterUm":0}})",
       "invalid args `input` for command `optimize`: invalid length 7, expected fewer elements in array"},
      {"optimize", R"({"input":{"instances":[5],"sheetWidthUm":1,"marginUm":0,"gutterUm":0}})",
       "invalid args `input` for command `optimize`: invalid type: integer `5`, expected struct Instance"},
      {"optimize", R"({"input":{"instances":[],"sheetWidthUm":1,"marginUm":0,"gutterYUm":0}})",
       "invalid args `input` for command `optimize`: missing field `gutterUm`"},
      // The input is read before the other argument.
      {"optimize_best", R"({"input":null,"itemArtwork":[]})",
       "invalid args `input` for command `optimize_best`: invalid type: null, expected struct NestInput"},
      {"optimize_best", R"({"input":)" + in + R"(},"itemArtwork":[]})",
       "invalid args `itemArtwork` for command `optimize_best`: invalid type: sequence, expected a map"},
      {"optimize_trueshape", R"({"input":)" + in + R"(},"itemArtwork":{"":"a","b":"c"}})", "ok"},
      {"optimize_by_group", R"({"input":)" + in + R"(},"groups":[]})", "ok"},
      {"optimize_by_group", R"({"input":)" + in + R"(},"groups":[{"label":"x"}]})",
       "invalid args `groups` for command `optimize_by_group`: missing field `instances`"},
      {"optimize_by_group", R"({"input":)" + in + R"(},"groups":[{"label":null,"instances":[]}]})",
       "invalid args `groups` for command `optimize_by_group`: invalid type: null, expected a string"},
      {"optimize_by_group", R"({"input":)" + in + R"(},"groups":[["x",[]],5]})",
       "invalid args `groups` for command `optimize_by_group`: invalid type: integer `5`, expected struct NestGroup"},
      {"optimize_by_group", R"({"input":)" + in + R"(},"groups":{}})",
       "invalid args `groups` for command `optimize_by_group`: invalid type: map, expected a sequence"},
      {"cut_outlines", R"({"items":[{"itemId":"i","artworkId":"a","wUm":1,"hUm":2}],"holes":true})",
       "invalid args `items` for command `cut_outlines`: missing field `bleedUm`"},
      {"cut_outlines", R"({"items":[["i","a",1,2]],"holes":true})",
       "invalid args `items` for command `cut_outlines`: invalid length 4, expected struct CutPreviewItem with 5 elements"},
      {"cut_outlines", R"({"items":[["i","a",1,2,0,0]],"holes":true})",
       "invalid args `items` for command `cut_outlines`: invalid length 6, expected fewer elements in array"},
      {"cut_outlines", R"({"items":[true],"holes":true})",
       "invalid args `items` for command `cut_outlines`: invalid type: boolean `true`, expected struct CutPreviewItem"},
      {"cut_outlines", R"({"items":[],"holes":1})",
       "invalid args `holes` for command `cut_outlines`: invalid type: integer `1`, expected a boolean"},
      {"cut_outlines", R"({"items":[]})", "invalid args `holes` for command `cut_outlines`: command cut_outlines missing required key holes"},
      {"upsert_preset", R"({"preset":"p"})",
       "invalid args `preset` for command `upsert_preset`: invalid type: string \"p\", expected struct MaterialPreset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string got = read(c.command, c.args);
    // "ok" asks for acceptance without fixing the text read back; other wants are compared whole,
    // so a changed word in a message fails its case.
    if (c.want == "ok") {
      EXPECT_TRUE(got.starts_with("[")) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(CommandArgs, BytesPayloadsAndNonObjectsAreRefused) {
  const json::Value five = 5;
  // A bytes call has no JSON to point at: the payload is null and the flag set. It gets a text of
  // its own, whereas a JSON value that is no object, like the 5 below, is reported as a missing
  // key.
  auto bytes = read_args(commands::optimize, json::Invocation{"optimize", nullptr, true});
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(),
            "invalid args `input` for command `optimize`: command optimize expected a value for key input but the IPC "
            "call used a bytes payload");
  auto notObject = read_args(commands::optimize, json::Invocation{"optimize", &five, false});
  ASSERT_FALSE(notObject.has_value());
  EXPECT_EQ(notObject.error(), "invalid args `input` for command `optimize`: command optimize missing required key input");
}

TEST(CommandArgs, NestResultArgument) {
  // Five values in field order, with the group boundaries left off at the end, which reads as an
  // empty list. The waste is written as the integer 1 and is accepted for a floating point field.
  const auto payload = json::parse(R"({"nest":[[],[],1,[],["invalidMargin"]]})").value();
  auto nest = nest_result_arg(json::Invocation{"compute_cost", &payload, false});
  ASSERT_TRUE(nest.has_value()) << nest.error();
  EXPECT_EQ(nest->wastePct, 1.0);
  EXPECT_TRUE(nest->groupBoundariesUm.empty());
  EXPECT_EQ(nest->errors, std::vector<job::NestError>{job::NestError::InvalidMargin});

  // Variant names are matched with their case, so `InvalidMargin` is refused where `invalidMargin`
  // was read above. With two variants the text joins them by "or"; with three, as for the
  // strategy, it says "expected one of".
  const auto bad = json::parse(R"({"nest":{"placements":[],"sheets":[],"wastePct":0,"unplacedItems":[],"errors":["InvalidMargin"]}})").value();
  EXPECT_EQ(nest_result_arg(json::Invocation{"export_csv_report", &bad, false}).error(),
            "invalid args `nest` for command `export_csv_report`: unknown variant `InvalidMargin`, expected "
            "`pieceLargerThanSheet` or `invalidMargin`");
}

}  // namespace
}  // namespace tq::payloads
