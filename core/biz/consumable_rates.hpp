#pragma once
// The prices and consumption rates of the consumables, as the shop sets them: the one record the
// settings keep and the cost model prices with, and its one JSON description (the settings file
// and the cost inputs embed its keys flat among their own).

#include <cstdint>

#include "core/json/json.hpp"

namespace tq::biz {

struct ConsumableRates {
  std::int64_t inkCMinorPerL = 0;
  std::int64_t inkMMinorPerL = 0;
  std::int64_t inkYMinorPerL = 0;
  std::int64_t inkKMinorPerL = 0;
  std::int64_t inkWhiteMinorPerL = 0;
  std::int64_t filmMinorPerSqm = 0;
  std::int64_t glueMinorPerKg = 0;
  double inkCmykMlPerSqm = 0.0;   // per m² of full coverage; 0 or less means 5
  double inkWhiteMlPerSqm = 0.0;  // per m² of covered area; 0 or less means 8
  double glueGPerSqm = 0.0;       // per m² of opaque area; 0 or less means 15
  bool operator==(const ConsumableRates&) const = default;
};

constexpr auto json_description(tq::json::Of<ConsumableRates>) {
  using namespace tq::json;
  using R = ConsumableRates;
  return record<R>("ConsumableRates",
                   defaulted("inkCMinorPerL", &R::inkCMinorPerL),
                   defaulted("inkMMinorPerL", &R::inkMMinorPerL),
                   defaulted("inkYMinorPerL", &R::inkYMinorPerL),
                   defaulted("inkKMinorPerL", &R::inkKMinorPerL),
                   defaulted("inkWhiteMinorPerL", &R::inkWhiteMinorPerL),
                   defaulted("filmMinorPerSqm", &R::filmMinorPerSqm),
                   defaulted("glueMinorPerKg", &R::glueMinorPerKg),
                   defaulted("inkCmykMlPerSqm", &R::inkCmykMlPerSqm),
                   defaulted("inkWhiteMlPerSqm", &R::inkWhiteMlPerSqm),
                   defaulted("glueGPerSqm", &R::glueGPerSqm));
}

}  // namespace tq::biz
