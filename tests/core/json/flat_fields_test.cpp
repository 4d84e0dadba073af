// Fields kept in a sub-record but described flat (`within`, and `embedded` for all of a described
// sub-record's fields): every JSON form, read and written, is the one of a record that holds the
// same fields itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace tq::json::testing {
namespace {

struct Inner {
  bool on = false;
  std::optional<std::int64_t> width;
  std::string label;
  bool operator==(const Inner&) const = default;
};

// Holds the same fields as Plain, three of them one level down. Equality covers the sub-record
// too, which the round trip below relies on.
struct Nested {
  std::string id;
  Inner inner;
  std::uint32_t n = 0;
  bool operator==(const Nested&) const = default;
};

// The members stand in the order in which Nested describes its fields, because `flat` fills them
// by position.
struct Plain {
  std::string id;
  bool on = false;
  std::uint32_t n = 0;
  std::optional<std::int64_t> width;
  std::string label;
  bool operator==(const Plain&) const = default;
};

// The sub-record's fields stand apart in the record's order: before and after one of its own.
constexpr auto json_description(Of<Nested>) {
  // Three `within` calls name the same member, since `n` has to come between `on` and `width`.
  // Order is part of the format: `["a",true,3,9,"L"]` gives `n` 3 and `width` 9. The default 7
  // differs from the member's initialiser 0, so a default that was not applied would show.
  return record<Nested>("Rec", required("id", &Nested::id), within(&Nested::inner, required("on", &Inner::on)),
                        defaulted("n", &Nested::n, std::uint32_t{7}),
                        within(&Nested::inner, optional_defaulted("width", &Inner::width)),
                        within(&Nested::inner, defaulted("label", &Inner::label, "none")));
}

constexpr auto json_description(Of<Plain>) {
  // Bears the name "Rec" as well, because error texts quote the record's name. Under another name
  // the failed reads would differ for that reason alone.
  return record<Plain>("Rec", required("id", &Plain::id), required("on", &Plain::on),
                       defaulted("n", &Plain::n, std::uint32_t{7}), optional_defaulted("width", &Plain::width),
                       defaulted("label", &Plain::label, "none"));
}

// Initialises by position: if a member of Plain moves, the matching value has to move here too.
Plain flat(const Nested& v) { return {v.id, v.inner.on, v.n, v.inner.width, v.inner.label}; }

// The whole of a described sub-record, embedded between two fields of the record's own.
constexpr auto json_description(Of<Inner>) {
  // Nested does not draw on this description, as it lists the fields itself. Embedding takes them
  // all from here, in this order.
  return record<Inner>("Inner", required("on", &Inner::on), optional_defaulted("width", &Inner::width),
                       defaulted("label", &Inner::label, "none"));
}

struct Embedding {
  std::string id;
  Inner inner;
  std::uint32_t n = 0;
  bool operator==(const Embedding&) const = default;
};

struct PlainEmbedding {
  std::string id;
  bool on = false;
  std::optional<std::int64_t> width;
  std::string label;
  std::uint32_t n = 0;
  bool operator==(const PlainEmbedding&) const = default;
};

constexpr auto json_description(Of<Embedding>) {
  // Puts `on`, `width` and `label` between `id` and `n`, so the third array element is `width`
  // here, where for Nested it is `n`.
  return record<Embedding>("Rec", required("id", &Embedding::id), embedded(&Embedding::inner),
                           defaulted("n", &Embedding::n, std::uint32_t{7}));
}

constexpr auto json_description(Of<PlainEmbedding>) {
  using P = PlainEmbedding;
  return record<P>("Rec", required("id", &P::id), required("on", &P::on), optional_defaulted("width", &P::width),
                   defaulted("label", &P::label, "none"), defaulted("n", &P::n, std::uint32_t{7}));
}

PlainEmbedding flat(const Embedding& v) { return {v.id, v.inner.on, v.inner.width, v.inner.label, v.n}; }

/// The outcome of a read as text: the value's flat form or the error.
template <class T>
std::string text_road(std::string_view text) {
  auto r = from_text<T>(text);
  if (!r) return "error: " + r.error().text();
  // A value that was read is written back through the flat type, so a difference between two
  // results comes from reading and not from how the nested type is written.
  if constexpr (std::is_same_v<T, Nested> || std::is_same_v<T, Embedding>) return to_compact(flat(*r));
  else return to_compact(*r);
}

template <class T>
std::string value_road(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return "unparsed";
  auto r = from_value<T>(*parsed);
  if (!r) return "error: " + r.error();
  if constexpr (std::is_same_v<T, Nested> || std::is_same_v<T, Embedding>) return to_compact(flat(*r));
  else return to_compact(*r);
}

TEST(FlatFields, ReadLikeTheFlatRecordOnBothRoads) {
  // Failures count as much as successes: the error texts must match, on the text road with their
  // position. The repeated `on` is a duplicate there, while `parse` keeps the last one and the
  // value road reads false. `["a",true,3,9,"L"]` fits Nested, but for Embedding the 9 falls on
  // `label`, so it has to fail just as its flat twin does.
  for (const char* text : {
           R"({"id":"a","on":true})",
           R"({"label":"L","width":5,"n":2,"on":false,"id":"b"})",
           R"({"id":"a","on":true,"width":null})",
           R"(["a",true])",
           R"(["a",true,3,9,"L"])",
           R"(["a",true,3,9,"L",0])",
           R"(["a"])",
           R"({"id":"a"})",
           R"({"id":"a","on":null})",
           R"({"id":"a","on":true,"label":null})",
           R"({"id":"a","on":true,"on":false})",
           R"({"id":"a","on":true,"width":"x"})",
           R"(7)",
       }) {
    EXPECT_EQ(text_road<Nested>(text), text_road<Plain>(text)) << text;
    EXPECT_EQ(value_road<Nested>(text), value_road<Plain>(text)) << text;
    EXPECT_EQ(text_road<Embedding>(text), text_road<PlainEmbedding>(text)) << text;
    EXPECT_EQ(value_road<Embedding>(text), value_road<PlainEmbedding>(text)) << text;
  }
  // Fixes one result in full, since the comparisons above would also hold if both types were wrong
  // in the same way.
  EXPECT_EQ(text_road<Nested>(R"({"id":"a","on":true})"), R"({"id":"a","on":true,"n":7,"width":null,"label":"none"})");
}

TEST(FlatFields, WrittenInTheRecordsOrderInEveryLayout) {
  const Nested v{"a", Inner{true, 12, "L"}, 3};
  // The description sets the order: `n` is written between `on` and `width`, although the member
  // `inner` holds both of those.
  EXPECT_EQ(to_compact(v), R"({"id":"a","on":true,"n":3,"width":12,"label":"L"})");
  EXPECT_EQ(to_pretty(v), to_pretty(flat(v)));
  EXPECT_EQ(to_text(v, Layout::Compact, true), to_text(flat(v), Layout::Compact, true));
  EXPECT_EQ(from_text<Nested>(to_compact(v)).value(), v);

  const Embedding e{"a", Inner{true, 12, "L"}, 3};
  EXPECT_EQ(to_compact(e), R"({"id":"a","on":true,"width":12,"label":"L","n":3})");
  EXPECT_EQ(to_pretty(e), to_pretty(flat(e)));
  EXPECT_EQ(to_text(e, Layout::Compact, true), to_text(flat(e), Layout::Compact, true));
  EXPECT_EQ(from_text<Embedding>(to_compact(e)).value(), e);
}

}  // namespace
}  // namespace tq::json::testing
