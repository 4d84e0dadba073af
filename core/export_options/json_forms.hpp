#pragma once
// The JSON forms of the export options and of the registration-mark style, one description each.
// The style crosses the command boundary as it is; the options are read from text by the tools
// (the wire requests of the commands have forms of their own and map into the options). The
// printer profile has no text form: it is bytes, given beside the text.

#include <cstdint>

#include "core/export_options/export_options.hpp"
#include "core/job/json_forms.hpp"
#include "core/json/json.hpp"

namespace tq::output {

constexpr auto json_description(tq::json::Of<RegMarkStyle>) {
  return tq::json::enumeration<RegMarkStyle>({{RegMarkStyle::Crosshair, "crosshair"},
                                              {RegMarkStyle::Graphtec, "graphtec"},
                                              {RegMarkStyle::Summa, "summa"},
                                              {RegMarkStyle::Roland, "roland"},
                                              {RegMarkStyle::MimakiType1, "mimakiType1"},
                                              {RegMarkStyle::MimakiType2, "mimakiType2"},
                                              {RegMarkStyle::Icut, "icut"},
                                              {RegMarkStyle::Crop, "crop"},
                                              {RegMarkStyle::Silhouette, "silhouette"},
                                              {RegMarkStyle::Cricut, "cricut"}});
}

/// Every field but the printer profile, the sheet decorations' among the options' own;
/// `sheets` and `placements` are required, the rest may be left out (the record's defaults).
constexpr auto json_description(tq::json::Of<ExportOptions>) {
  using namespace tq::json;
  using O = ExportOptions;
  using D = SheetDecorations;
  return record<O>("ExportOptions",
                   defaulted("jobName", &O::jobName),
                   defaulted("presetName", &O::presetName),
                   required("sheets", &O::sheets),
                   required("placements", &O::placements),
                   defaulted("unplaced", &O::unplaced),
                   within(&O::decorations, defaulted("groupBoundariesUm", &D::groupBoundariesUm)),
                   optional_defaulted("cutSpot", &O::cutSpot),
                   defaulted("cutContour", &O::cutContour),
                   defaulted("cutHoles", &O::cutHoles),
                   defaulted("itemBleedUm", &O::itemBleedUm),
                   within(&O::decorations, defaulted("labels", &D::labels)),
                   within(&O::decorations, optional_defaulted("densityBarsUm", &D::densityBarsUm)),
                   within(&O::decorations, defaulted("densityBarsOffsetUm", &D::densityBarsOffsetUm)),
                   defaulted("exportDpi", &O::exportDpi, std::uint32_t{300}),
                   defaulted("cutDxf", &O::cutDxf),
                   defaulted("cutPlt", &O::cutPlt),
                   defaulted("cutInPdf", &O::cutInPdf),
                   within(&O::decorations, defaulted("marks", &D::marks)),
                   within(&O::decorations, defaulted("fotoba", &D::fotoba)),
                   within(&O::decorations, defaulted("barcode", &D::barcode)),
                   within(&O::decorations, defaulted("qr", &D::qr)),
                   within(&O::decorations, defaulted("pieceQr", &D::pieceQr)),
                   defaulted("preview", &O::preview),
                   within(&O::decorations, defaulted("marksStyle", &D::marksStyle, RegMarkStyle::Crosshair)),
                   defaulted("itemSizeUm", &O::itemSizeUm));
}

}  // namespace tq::output
