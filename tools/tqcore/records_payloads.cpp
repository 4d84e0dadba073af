// The command payloads, replies and stored records known to `tqcore read`.
#include "app/payloads/export_request.hpp"
#include "app/payloads/history.hpp"
#include "app/payloads/hotfolder.hpp"
#include "app/payloads/import_payloads.hpp"
#include "app/payloads/preview_request.hpp"
#include "app/payloads/quote.hpp"
#include "app/payloads/replies.hpp"
#include "app/payloads/settings.hpp"
#include "record_io.hpp"

namespace tq::tools {

// Lists the payload, reply and stored types for `tqcore read`, pairing each name with a function
// that reads the type from JSON and writes it back. Entries without an argument take their name
// from the type's description, which must then be a described record.
RecordList records_payloads() {
  using namespace tq::payloads;
  // Lists such as HistoryList and enumerations have no description to take a name from, so theirs
  // is written out. A given name is independent of the C++ type: renaming the type leaves it
  // unchanged, and changing the string changes what callers must ask for.
  return {
      record_io<ExportRequest>(),
      record_io<BatchOptions>(),
      record_io<CutShape>("CutShape"),
      record_io<output::RegMarkStyle>("RegMarkStyle"),
      record_io<PreviewRequest>(),
      record_io<MarksPreviewRequest>(),
      record_io<AppSettings>(),
      record_io<HistoryRecord>(),
      record_io<std::vector<HistoryRecord>>("HistoryList"),
      record_io<Hotfolder>(),
      record_io<std::vector<Hotfolder>>("HotfolderList"),
      record_io<PdfPage>(),
      record_io<PhysicalFallback>("PhysicalFallback"),
      record_io<UpscaleModel>("UpscaleModel"),
      record_io<OrderBody>(),
      record_io<OrderLine>(),
      record_io<ImportOutcome>("ImportOutcome"),
      record_io<OrderImportRow>(),
      record_io<QuoteRequest>(),
      record_io<QuoteLine>("QuoteLine"),
      record_io<CostBreakdown>("CostBreakdown"),
      record_io<ItemCost>("ItemCost"),
      record_io<MaterialSuggestion>(),
      record_io<BatchJobResult>(),
      record_io<ArchiveEntry>(),
      record_io<SystemInfo>(),
      record_io<AiStatus>(),
      record_io<ExportProgress>(),
      record_io<CutOutlines>("CutOutlines"),
      record_io<MarksPreviewImages>("MarksPreviewImages"),
      record_io<VectorSources>("VectorSources"),
  };
}

}  // namespace tq::tools
