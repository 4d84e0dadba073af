// The job records known to `tqcore read`.
#include "core/job/json_forms.hpp"
#include "record_io.hpp"

namespace tq::tools {

RecordList records_job() {
  using namespace tq::job;
  return {
      record_io<RectUm>("RectUm"),
      record_io<Artwork>("Artwork"),
      record_io<MaterialPreset>("MaterialPreset"),
      record_io<JobItem>("JobItem"),
      record_io<Instance>("Instance"),
      record_io<Placement>("Placement"),
      record_io<Sheet>("Sheet"),
      record_io<UnplacedItem>("UnplacedItem"),
      record_io<NestInput>("NestInput"),
      record_io<NestGroup>("NestGroup"),
      record_io<NestResult>("NestResult"),
      record_io<JobManifest>("JobManifest"),
  };
}

}  // namespace tq::tools
