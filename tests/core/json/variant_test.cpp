// Untagged and internally tagged variants, and maps keyed by integers: reading from a parsed value
// and from text, the failure texts, and the written forms.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <variant>

#include "core/json/json.hpp"

namespace tq::json::testing {
namespace {

struct ByScale {
  double scale = 0;
  bool operator==(const ByScale&) const = default;
};
struct ByWidth {
  double width = 0;
  bool operator==(const ByWidth&) const = default;
};
// A record kind first, then a plain number kind: an array never matches the record.
struct Size {
  // Reading tries the alternatives in this order and keeps the first that fits, so reordering them
  // changes results: {"scale":1,"width":100} fits both records and becomes ByScale.
  std::variant<ByScale, ByWidth, std::uint32_t> value;
  bool operator==(const Size&) const = default;
};

struct Done {
  std::string path;
  // May be absent when read; when empty it is still written, as null.
  std::optional<std::string> note;
  bool operator==(const Done&) const = default;
};
struct Failed {
  std::string path;
  std::string message;
  bool operator==(const Failed&) const = default;
};
struct Outcome {
  // The order must match the names passed to tagged() below: Done goes with "done", Failed with
  // "failed".
  std::variant<Done, Failed> value;
  bool operator==(const Outcome&) const = default;
};

// A key the record does not list is no failure, which is why an object with both keys can be read
// as ByScale.
constexpr auto json_description(Of<ByScale>) { return record<ByScale>("ByScale", required("scale", &ByScale::scale)); }
constexpr auto json_description(Of<ByWidth>) { return record<ByWidth>("ByWidth", required("width", &ByWidth::width)); }
// The name given here appears in the failure text, so kNoMatch has to change with it.
constexpr auto json_description(Of<Size>) { return untagged<Size>("Size", &Size::value); }
constexpr auto json_description(Of<Done>) {
  return record<Done>("Done", required("path", &Done::path), optional("note", &Done::note));
}
constexpr auto json_description(Of<Failed>) {
  return record<Failed>("Failed", required("path", &Failed::path), required("message", &Failed::message));
}
constexpr auto json_description(Of<Outcome>) {
  return tagged<Outcome>("Outcome", "kind", &Outcome::value, {"done", "failed"});
}

// Returns "(read)" or the failure text, so a table can hold both outcomes in one column. out is
// written only on success.
template <class T>
std::string value_read(std::string_view text, T* out = nullptr) {
  auto v = parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  // This road starts from a parsed value, so the failure texts carry no line and column, unlike
  // those of from_text.
  auto r = from_value<T>(*v);
  if (r && out != nullptr) *out = *r;
  return r ? "(read)" : r.error();
}

constexpr const char* kNoMatch = "data did not match any variant of untagged enum Size";

TEST(UntaggedVariant, KindsTriedInOrder) {
  struct Case {
    const char* text;
    const char* error;
    Size expected;
  };
  // A key with the wrong type rules a record out just as a missing key does: in
  // {"scale":"1","width":100} ByScale fails on the string and ByWidth takes 100. 7 falls through
  // both records to the integer, while -1 fails there too because that alternative is unsigned.
  const Case cases[] = {
      {R"({"scale":2})", "(read)", {ByScale{2.0}}},
      {R"({"width":210.5})", "(read)", {ByWidth{210.5}}},
      {R"({"scale":1,"width":100})", "(read)", {ByScale{1.0}}},
      {R"({"scale":"1","width":100})", "(read)", {ByWidth{100.0}}},
      {R"({"scale":0})", "(read)", {ByScale{0.0}}},
      {"7", "(read)", {std::uint32_t{7}}},
      {R"({"scale":"1"})", kNoMatch, {}},
      {"{}", kNoMatch, {}},
      {"[3]", kNoMatch, {}},
      {R"("x")", kNoMatch, {}},
      {"-1", kNoMatch, {}},
      {"null", kNoMatch, {}},
  };
  for (const Case& c : cases) {
    Size got;
    EXPECT_EQ(value_read<Size>(c.text, &got), c.error) << c.text;
    // Failing rows hold a default Size that says nothing about the result, so it is not compared.
    if (std::string(c.error) == "(read)") {
      EXPECT_EQ(got, c.expected) << c.text;
    }
  }
}

TEST(UntaggedVariant, TextRoadAndWriting) {
  auto ok = from_text<Size>(R"( {"width": 5} )");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, Size{ByWidth{5.0}});
  auto bad = from_text<Size>(R"({"w": 5})");
  ASSERT_FALSE(bad.has_value());
  // The text is 8 characters long and column 8 is its closing brace: the position is the end of
  // the object, not the key that did not fit.
  EXPECT_EQ(bad.error().text(), std::string(kNoMatch) + " at line 1 column 8");
  EXPECT_EQ(to_compact(Size{ByScale{300.0}}), R"({"scale":300.0})");
  EXPECT_EQ(to_compact(Size{std::uint32_t{4}}), "4");
}

TEST(TaggedVariant, ReadingTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The second row puts the tag last, so the reader must find it wherever it stands. The fifth and
  // sixth rows separate a tag of the wrong type from a valid tag whose record is incomplete.
  const Case cases[] = {
      {R"({"kind":"done","path":"a.png"})", "(read)"},
      {R"({"path":"a.png","message":"m","kind":"failed"})", "(read)"},
      {R"({"path":"a.png"})", "missing field `kind`"},
      {R"({"kind":"ok","path":"a.png"})", "unknown variant `ok`, expected `done` or `failed`"},
      {R"({"kind":1,"path":"a.png"})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":"failed","path":"a.png"})", "missing field `message`"},
      {R"(["done","a.png"])", "invalid type: sequence, expected internally tagged enum Outcome"},
      {"null", "invalid type: null, expected internally tagged enum Outcome"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_read<Outcome>(c.text), c.error) << c.text;
}

TEST(TaggedVariant, TagWrittenFirst) {
  const Outcome done{Done{"a.png", std::nullopt}};
  EXPECT_EQ(to_compact(done), R"({"kind":"done","path":"a.png","note":null})");
  EXPECT_EQ(to_pretty(Outcome{Failed{"b", "bad"}}),
            "{\n  \"kind\": \"failed\",\n  \"path\": \"b\",\n  \"message\": \"bad\"\n}");
  // The written null for note must read back as an empty optional for the two values to be equal.
  auto back = from_text<Outcome>(to_compact(done));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, done);
}

TEST(IntegerKeyedMap, ReadsDecimalKeys) {
  using M = std::map<std::uint32_t, std::string>;
  auto ok = from_text<M>(R"({"2":"b","0":"a"})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (M{{0, "a"}, {2, "b"}}));
  // The map orders its keys as numbers, so 0 is written first although the text had 2 first.
  EXPECT_EQ(to_compact(*ok), R"({"0":"a","2":"b"})");
  EXPECT_EQ(value_read<M>(R"({"x":"a"})"), "invalid type: string \"x\", expected u32");
  EXPECT_EQ(value_read<M>(R"({"-1":"a"})"), "invalid type: string \"-1\", expected u32");
  EXPECT_EQ(value_read<M>(R"({"":"a"})"), "invalid type: string \"\", expected u32");
  auto bad = from_text<M>(R"({"1":"a","4294967296":"b"})");
  ASSERT_FALSE(bad.has_value());
  // 4294967296 is 2^32, one more than a u32 holds. Column 26 is the closing brace, so the position
  // lies past the rejected key and its value.
  EXPECT_EQ(bad.error().text(), "invalid type: string \"4294967296\", expected u32 at line 1 column 26");
}

}  // namespace
}  // namespace tq::json::testing
