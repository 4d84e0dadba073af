// The shapes of types' JSON forms: every kind of codec, the named records and variants collected
// once into the table, and two types described under one name.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "core/json/shape.hpp"
#include "tests/core/json/test_records.hpp"

namespace tq::json::testing {
namespace {

struct Done {
  std::string path;
  std::optional<std::string> note;
};
struct Failed {
  std::string message;
};
struct Outcome {
  std::variant<Done, Failed> value;
};
// Its alternatives can be told apart by form alone, an object or array against a plain integer, so
// no tag is needed.
struct Size {
  std::variant<Rect, std::uint32_t> value;
};
// Described under the name another record has.
struct OtherRect {
  // Differs from Rect in both the number of fields and the type of `x`, so the two shapes cannot
  // be the same text.
  double x = 0;
};

constexpr auto json_description(Of<Done>) {
  return record<Done>("Done", required("path", &Done::path), optional("note", &Done::note));
}
constexpr auto json_description(Of<Failed>) { return record<Failed>("Failed", required("message", &Failed::message)); }
// The names pair with the variant's alternatives by position: "done" is Done and "failed" is
// Failed. Reordering the variant means reordering this list.
constexpr auto json_description(Of<Outcome>) { return tagged<Outcome>("Outcome", "kind", &Outcome::value, {"done", "failed"}); }
constexpr auto json_description(Of<Size>) { return untagged<Size>("Size", &Size::value); }
// The clash with Rect is in this string alone; the C++ names differ.
constexpr auto json_description(Of<OtherRect>) { return record<OtherRect>("RectUm", required("x", &OtherRect::x)); }

// Each call has its own writer, so the result is the shape of T alone, while the named types it
// meets gather in the caller's table. Passing the same table again is how the tests check that an
// entry is made once.
template <class T>
std::string shape(ShapeTable& table) {
  Writer w;
  write_shape<T>(w, table);
  return w.take();
}

// Shapes without a name are written out where they are used. A map tells its key kind apart, and a
// fixed array is described as a tuple with one entry per element, so `std::array<double, 2>` lists
// the number shape twice.
TEST(Shape, PlainKinds) {
  ShapeTable table;
  EXPECT_EQ(shape<std::uint8_t>(table), R"({"kind":"integer","name":"u8"})");
  EXPECT_EQ(shape<std::optional<double>>(table), R"({"kind":"optional","of":{"kind":"number"}})");
  EXPECT_EQ(shape<std::vector<bool>>(table), R"({"kind":"array","of":{"kind":"bool"}})");
  EXPECT_EQ((shape<std::map<std::string, Value>>(table)), R"({"kind":"map","key":"string","of":{"kind":"any"}})");
  EXPECT_EQ((shape<std::map<std::uint32_t, std::string>>(table)),
            R"({"kind":"map","key":"integer","of":{"kind":"string"}})");
  EXPECT_EQ((shape<std::tuple<std::int64_t, std::string>>(table)),
            R"({"kind":"tuple","of":[{"kind":"integer","name":"i64"},{"kind":"string"}]})");
  EXPECT_EQ((shape<std::array<double, 2>>(table)), R"({"kind":"tuple","of":[{"kind":"number"},{"kind":"number"}]})");
  EXPECT_EQ(shape<Pair>(table), R"({"kind":"enum","names":["perMeter","perSqm"]})");
  // Enumerations are written in place too: Pair has been described just above, yet the table is
  // still empty.
  EXPECT_TRUE(table.shapes.empty());
}

TEST(Shape, RecordsGoIntoTheTableOnceWithTheirFieldClasses) {
  ShapeTable table;
  // A record leaves only a reference at the place of use. Sample in turn leads to Rect through
  // `bounds`, so this one call fills both entries, and the next call adds none.
  EXPECT_EQ(shape<std::vector<Sample>>(table), R"({"kind":"array","of":{"kind":"ref","name":"Sample"}})");
  EXPECT_EQ(shape<Sample>(table), R"({"kind":"ref","name":"Sample"})");
  ASSERT_EQ(table.shapes.size(), 2u);
  EXPECT_EQ(table.shapes.at("RectUm"),
            R"({"kind":"record","fields":[{"key":"x","class":"required","of":{"kind":"integer","name":"i64"}},)"
            R"({"key":"y","class":"required","of":{"kind":"integer","name":"i64"}},)"
            R"({"key":"w","class":"required","of":{"kind":"integer","name":"i64"}},)"
            R"({"key":"h","class":"required","of":{"kind":"integer","name":"i64"}}]})");
  // The class tells how a field may be missing, and the optional type is stated separately in
  // "of": `dpi` and `extra` both hold optionals but have different classes. Default values are not
  // part of the shape, so changing the default of `mode` leaves this text as it is.
  EXPECT_EQ(table.shapes.at("Sample"),
            R"({"kind":"record","fields":[{"key":"id","class":"required","of":{"kind":"string"}},)"
            R"({"key":"count","class":"required","of":{"kind":"integer","name":"u32"}},)"
            R"({"key":"dpi","class":"optional","of":{"kind":"optional","of":{"kind":"number"}}},)"
            R"({"key":"bounds","class":"optional","of":{"kind":"optional","of":{"kind":"ref","name":"RectUm"}}},)"
            R"({"key":"extra","class":"optionalDefaulted","of":{"kind":"optional","of":{"kind":"integer","name":"i64"}}},)"
            R"({"key":"mode","class":"defaulted","of":{"kind":"enum","names":["fast","balanced","best30s"]}},)"
            R"({"key":"flag","class":"defaulted","of":{"kind":"bool"}},)"
            R"({"key":"angle","class":"defaulted","of":{"kind":"integer","name":"u16"}},)"
            R"({"key":"pairs","class":"defaulted","of":{"kind":"array","of":{"kind":"enum","names":["perMeter","perSqm"]}}}]})");
  EXPECT_TRUE(table.conflicts.empty());
}

// A tagged variant gives each alternative a name beside its shape, while an untagged one lists
// bare shapes in the variant's order. In both, record alternatives are references and a plain
// integer stays in place.
TEST(Shape, VariantsNameTheirKinds) {
  ShapeTable table;
  EXPECT_EQ(shape<Outcome>(table), R"({"kind":"ref","name":"Outcome"})");
  EXPECT_EQ(table.shapes.at("Outcome"),
            R"({"kind":"tagged","tag":"kind","kinds":[{"name":"done","of":{"kind":"ref","name":"Done"}},)"
            R"({"name":"failed","of":{"kind":"ref","name":"Failed"}}]})");
  EXPECT_EQ(shape<Size>(table), R"({"kind":"ref","name":"Size"})");
  EXPECT_EQ(table.shapes.at("Size"),
            R"({"kind":"untagged","of":[{"kind":"ref","name":"RectUm"},{"kind":"integer","name":"u32"}]})");
  Writer w;
  table.write(w);
  // Position 0 means the output starts with "Done", though Outcome was the first type asked for:
  // entries are sorted by name, not by the order of their arrival.
  EXPECT_EQ(w.text().find(R"({"Done":)"), 0u);  // by name
}

// Meeting one type repeatedly is normal and must stay silent. A conflict needs a second type with
// the same name, here one double `x` against four integer fields, and the shared name is then
// listed once.
TEST(Shape, TwoTypesUnderOneNameAreAConflict) {
  ShapeTable table;
  shape<Rect>(table);
  shape<Rect>(table);
  EXPECT_TRUE(table.conflicts.empty());
  shape<OtherRect>(table);
  EXPECT_EQ(table.conflicts, std::vector<std::string>{"RectUm"});
}

}  // namespace
}  // namespace tq::json::testing
