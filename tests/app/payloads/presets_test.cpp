/*
 * Checks how a material preset is read on two roads and how a list of them is written. Most cases
 * grow from one JSON text, to which a helper appends a key or gives another id. The argument road
 * parses the payload into a json::Value and takes the preset from that; the list road reads
 * straight from text, adds a position to its errors and refuses a repeated key. A written list
 * must read back equal and in the same order.
 */
#include "app/payloads/presets.hpp"

#include <gtest/gtest.h>

namespace tq::payloads {
namespace {

// The last character must stay the closing brace and the id must stay written as "id":"p", since
// the helpers below cut and replace by exactly that text. autoTrimSegments is left out, so its
// default gets tested.
const std::string kPreset =
    R"({"id":"p","name":"P","printMode":"dtf","widthUm":300000,"marginUm":5000,"gutterUm":3000,"bleedUm":0,)"
    R"("exportDpi":300,"costModel":"perMeter","costValue":1200,"currency":"EUR","rollLengthStepUm":0})";

// The preset with one more key; on the argument road a repeated key keeps its last value.
std::string preset_with(const std::string& change) {
  return kPreset.substr(0, kPreset.size() - 1) + "," + change + "}";
}

// The preset under another id, for texts, where a repeated key is an error.
std::string preset_named(const std::string& id) {
  std::string text = kPreset;
  // 8 is the length of "id":"p", while the replacement may be longer. If that text were not in
  // kPreset, find would return npos and replace would throw std::out_of_range.
  text.replace(text.find(R"("id":"p")"), 8, R"("id":")" + id + "\"");
  return text;
}

TEST(PresetArgument, ReadsEitherFormAndRefusesOtherValues) {
  struct Case {
    std::string arg;
    std::string want;  // "" when the preset reads
  };
  const std::string positional =
      R"(["p","P","dtf",300000,null,null,true,5000,null,null,null,null,3000,null,0,300,"perMeter",1200,"EUR",0])";
  // Overrides work by repetition: kPreset already has exportDpi 300, and the appended 4294967296,
  // one past the 32-bit range, is the value that counts. Cutting the positional text at its last
  // comma removes the final 0 and leaves 19 of the 20 elements.
  const Case cases[] = {
      {kPreset, ""},
      {positional, ""},
      {preset_with(R"("costModel":{"perMeter":null})"), ""},
      {preset_with(R"("note":{"any":[1,2]})"), ""},
      {positional.substr(0, positional.rfind(',')) + "]",
       "invalid length 19, expected struct MaterialPreset with 20 elements"},
      {"null", "invalid type: null, expected struct MaterialPreset"},
      {preset_with(R"("autoTrimSegments":null)"), "invalid type: null, expected a boolean"},
      {preset_with(R"("printMode":"DTF")"), "unknown variant `DTF`, expected one of `dtf`, `dtg`, `uv`, `sticker`"},
      {preset_with(R"("costModel":{"perSqm":1})"), "invalid type: integer `1`, expected unit"},
      {preset_with(R"("exportDpi":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {preset_with(R"("widthUm":300000.5)"), "invalid type: floating point `300000.5`, expected i64"},
      {R"({"id":"p","name":"P","printMode":"dtf","widthUm":1,"marginUm":0,"gutterUm":0,"bleedUm":0,"exportDpi":0,"costValue":0,"rollLengthStepUm":0})",
       "missing field `costModel`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const std::string text = R"({"preset":)" + c.arg + "}";
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.has_value());
    // The invocation is given only the address of the payload, so the value needs a name and has
    // to outlive the call to preset_arg.
    const json::Value payload = std::move(*parsed);
    auto preset = preset_arg(json::Invocation{"upsert_preset", &payload, false}, "preset");
    if (c.want.empty()) {
      ASSERT_TRUE(preset.has_value()) << preset.error();
      EXPECT_EQ(preset->costValue, 1200);
      EXPECT_TRUE(preset->autoTrimSegments);
      EXPECT_EQ(preset_from_value(*payload.find("preset")).value(), *preset);
    } else {
      ASSERT_FALSE(preset.has_value());
      EXPECT_EQ(preset.error(), "invalid args `preset` for command `upsert_preset`: " + c.want);
    }
  }
}

TEST(PresetList, ReadsWholeOrNotAtAll) {
  struct Case {
    std::string text;
    std::string want;  // "" when the list reads
  };
  // Each expected error stops after "column ", leaving the number open, so a change in the length
  // of kPreset does not touch these rows. The repeated id would pass as an argument but is an
  // error in text.
  const Case cases[] = {
      {"[]", ""},
      {" [" + kPreset + "," + preset_named("q") + "]\n", ""},
      {kPreset, "invalid type: map, expected a sequence at line 1 column "},
      {"[" + kPreset + "," + R"({"id":"q"})" + "]", "missing field `name` at line 1 column "},
      {"[" + preset_with(R"("id":"again")") + "]", "duplicate field `id` at line 1 column "},
      {"[" + kPreset + "] x", "trailing characters at line 1 column "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto list = presets_from_json(c.text);
    if (c.want.empty()) {
      EXPECT_TRUE(list.has_value()) << list.error().text();
    } else {
      ASSERT_FALSE(list.has_value());
      EXPECT_TRUE(list.error().text().starts_with(c.want)) << list.error().text();
    }
  }
}

TEST(PresetList, ThePrettyFileReadsBackInOrder) {
  EXPECT_EQ(presets_to_pretty_json({}), "[]");
  // With b placed before a, a reader or writer that sorted by id would fail the order check below.
  auto list = presets_from_json("[" + preset_named("b") + "," + preset_named("a") + "]");
  ASSERT_TRUE(list.has_value());
  const std::string text = presets_to_pretty_json(*list);
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"b\",\n    \"name\": \"P\",")) << text;
  EXPECT_NE(text.find("\n    \"heightUm\": null,\n"), std::string::npos);
  EXPECT_LT(text.find("\"id\": \"b\""), text.find("\"id\": \"a\""));
  EXPECT_TRUE(text.ends_with("\n  }\n]"));
  EXPECT_EQ(presets_from_json(text).value(), *list);
}

}  // namespace
}  // namespace tq::payloads
