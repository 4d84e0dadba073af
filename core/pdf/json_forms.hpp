#pragma once
// The JSON form of the part of a source an item shows (`SourceCrop`), for the callers that read
// artwork sources from text.

#include "core/json/json.hpp"
#include "core/pdf/artwork_source.hpp"

namespace tq::output {

constexpr auto json_description(tq::json::Of<SourceCrop>) {
  using namespace tq::json;
  return record<SourceCrop>("SourceCrop", required("x0", &SourceCrop::x0), required("y0", &SourceCrop::y0),
                            required("fw", &SourceCrop::fw), required("fh", &SourceCrop::fh));
}

}  // namespace tq::output
