/*
 * Declares two enumerations and two records and attaches a JSON description to each, which the
 * reading, writing and shape tests find through the type. The descriptions fix the key names, the
 * order of fields in the array form and what happens when a field is absent. Tests quote these
 * names, orders and defaults word for word, so a change here alters expected texts and columns in
 * several of them.
 */
#pragma once
// Small records described for the engine's tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace tq::json::testing {

enum class Mode { Fast, Balanced, Best30s };
enum class Pair { PerMeter, PerSqm };

struct Rect {
  std::int64_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// One field of each class and type.
struct Sample {
  std::string id;
  std::uint32_t count = 0;
  std::optional<double> dpi;
  std::optional<Rect> bounds;
  std::optional<std::int64_t> extra;
  Mode mode = Mode::Fast;
  bool flag = false;
  std::uint16_t angle = 0;
  std::vector<Pair> pairs;
  bool operator==(const Sample&) const = default;
};

constexpr auto json_description(Of<Mode>) {
  return enumeration<Mode>({{Mode::Fast, "fast"}, {Mode::Balanced, "balanced"}, {Mode::Best30s, "best30s"}});
}
constexpr auto json_description(Of<Pair>) {
  return enumeration<Pair>({{Pair::PerMeter, "perMeter"}, {Pair::PerSqm, "perSqm"}});
}
// Error texts and the shape table show "RectUm", not the C++ name.
constexpr auto json_description(Of<Rect>) {
  return record<Rect>("RectUm", required("x", &Rect::x), required("y", &Rect::y), required("w", &Rect::w),
                      required("h", &Rect::h));
}
// `mode` and `flag` get defaults unlike their initialisers, so a test can tell which one was
// applied; `angle` and `pairs` name no default and come out as 0 and empty.
constexpr auto json_description(Of<Sample>) {
  return record<Sample>("Sample",
                        required("id", &Sample::id),
                        required("count", &Sample::count),
                        optional("dpi", &Sample::dpi),
                        optional("bounds", &Sample::bounds),
                        optional_defaulted("extra", &Sample::extra),
                        defaulted("mode", &Sample::mode, Mode::Balanced),
                        defaulted("flag", &Sample::flag, true),
                        defaulted("angle", &Sample::angle),
                        defaulted("pairs", &Sample::pairs));
}

}  // namespace tq::json::testing
