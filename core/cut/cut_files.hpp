#pragma once
// The cut files written beside a sheet's print PDF: SVG, DXF (release 12) and HPGL. Pure text
// writers over the sheet's cut paths (µm, sheet coordinates, y downwards); they never fail and
// touch no file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/cut/cut_path.hpp"

namespace tq::output {

/// The SVG cut file: one polygon per path in a group named after the spot colour, one user unit
/// per mm, y not flipped. The spot name is XML-escaped in the attributes.
std::string write_cut_svg(std::int64_t width_um, std::int64_t height_um, const std::vector<CutPath>& paths,
                          std::string_view spot);

/// The DXF cut file: one closed POLYLINE per path on the layer "CUT", y upwards from the bottom.
std::string write_cut_dxf(std::int64_t height_um, const std::vector<CutPath>& paths);

/// The HPGL cut file: pen-up to each path's first point, pen-down through the rest and back to
/// the first; plotter units of 0.025 mm, y upwards from the bottom.
std::string write_cut_plt(std::int64_t height_um, const std::vector<CutPath>& paths);

}  // namespace tq::output
