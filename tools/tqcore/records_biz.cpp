// The cost model's records known to `tqcore read`.
#include "core/biz/cost.hpp"
#include "record_io.hpp"

namespace tq::tools {

RecordList records_biz() {
  using namespace tq::biz;
  return {
      record_io<InkCoverage>(),
      record_io<ConsumableInputs>(),
      record_io<CostInputs>(),
  };
}

}  // namespace tq::tools
