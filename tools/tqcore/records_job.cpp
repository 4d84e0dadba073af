// The job records known to `tqcore read`.
#include "core/job/json_forms.hpp"
#include "record_io.hpp"

namespace tq::tools {

// Lists the job records for `tqcore read`. Each entry takes its name from the record's own JSON
// description, so renaming it there also changes the name used here.
RecordList records_job() {
  using namespace tq::job;
  return {
      record_io<RectUm>(),
      record_io<Artwork>(),
      record_io<MaterialPreset>(),
      record_io<JobItem>(),
      record_io<Instance>(),
      record_io<Placement>(),
      record_io<Sheet>(),
      record_io<UnplacedItem>(),
      record_io<NestInput>(),
      record_io<NestGroup>(),
      record_io<NestResult>(),
      record_io<JobManifest>(),
  };
}

}  // namespace tq::tools
