/*
 * Turns a sheet's cut paths into SVG, DXF or HPGL text, each writer building one string from start
 * to end. The SVG keeps y downwards, while the other two subtract y from the sheet height, so they
 * need the height of the sheet the points refer to. Coordinates stay whole µm until they are
 * formatted.
 */
#include "core/cut/cut_files.hpp"

#include <fmt/format.h>

#include "core/cut/cut_paths.hpp"
#include "core/cut/mm_text.hpp"

namespace tq::output {

namespace {

/// The text as an XML attribute value: & < > and " escaped, everything else unchanged.
std::string xml_attribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Bytes of multi-byte UTF-8 characters never equal these ASCII ones, so they pass through
    // intact.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

/// µm -> plotter units (mm × 40, nearest, halves away from zero), in integers.
std::int64_t plotter_units(std::int64_t um) {
  // one unit is 25 µm; a remainder of 13..24 goes away from zero (no value lies on a half)
  const std::int64_t q = um / 25;
  // Division truncates towards zero, so the remainder has the sign of `um`: 1013 gives 40 and 13,
  // hence 41; -13 gives 0 and -13, hence -1.
  const std::int64_t r = um % 25;
  if (r >= 13) return q + 1;
  if (r <= -13) return q - 1;
  return q;
}

}  // namespace

std::string write_cut_svg(std::int64_t width_um, std::int64_t height_um, const std::vector<CutPath>& paths,
                          std::string_view spot) {
  const std::string w = mm_whole_or_three_decimals(width_um);
  const std::string h = mm_whole_or_three_decimals(height_um);
  const std::string name = xml_attribute(spot);
  std::string out = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}mm\" height=\"{1}mm\" viewBox=\"0 0 {0} {1}\">\n", w, h);
  out += fmt::format(
      "<g id=\"{0}\" fill=\"none\" stroke=\"magenta\" stroke-width=\"0.25\" data-spot-color=\"{0}\">\n", name);
  for (const auto& path : paths) {
    out += fmt::format("<polygon points=\"{}\"/>\n", fmt::join(format_svg_points(path), " "));
  }
  out += "</g>\n</svg>\n";
  return out;
}

std::string write_cut_dxf(std::int64_t height_um, const std::vector<CutPath>& paths) {
  std::string out = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
  for (const auto& path : paths) {
    // Flag 70 = 1 closes the polyline, so the first vertex is not repeated.
    out += "0\nPOLYLINE\n8\nCUT\n66\n1\n70\n1\n";
    for (const auto& [x, y] : path.points) {
      out += fmt::format("0\nVERTEX\n8\nCUT\n10\n{}\n20\n{}\n", mm_three_decimals(x), mm_three_decimals(height_um - y));
    }
    out += "0\nSEQEND\n";
  }
  out += "0\nENDSEC\n0\nEOF\n";
  return out;
}

std::string write_cut_plt(std::int64_t height_um, const std::vector<CutPath>& paths) {
  std::string out = "IN;SP1;";
  for (const auto& path : paths) {
    // `front()` below needs at least one point.
    if (path.points.empty()) continue;
    const auto point = [&](const std::pair<std::int64_t, std::int64_t>& p) {
      // Flips before rounding: height 1012 and y 13 give 999 µm, 40 units; rounding each first
      // would give 39.
      return fmt::format("{},{};", plotter_units(p.first), plotter_units(height_um - p.second));
    };
    out += "PU" + point(path.points.front());
    for (std::size_t i = 1; i < path.points.size(); ++i) out += "PD" + point(path.points[i]);
    out += "PD" + point(path.points.front());
  }
  // Lifts the pen first, so the move to the origin cuts nothing.
  out += "PU0,0;IN;\n";
  return out;
}

}  // namespace tq::output
