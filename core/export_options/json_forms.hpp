#pragma once
// The JSON form of the one sheet-output enumeration that crosses the command boundary: the
// registration-mark style. The export records themselves have no JSON form.

#include "core/export_options/export_options.hpp"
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

}  // namespace tq::output
