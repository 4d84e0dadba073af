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

RecordList records_payloads() {
  using namespace tq::payloads;
  return {
      record_io<ExportRequest>("ExportRequest"),
      record_io<BatchOptions>("BatchOptions"),
      record_io<CutShape>("CutShape"),
      record_io<output::RegMarkStyle>("RegMarkStyle"),
      record_io<PreviewRequest>("PreviewRequest"),
      record_io<MarksPreviewRequest>("MarksPreviewRequest"),
      record_io<AppSettings>("AppSettings"),
      record_io<HistoryRecord>("HistoryRecord"),
      record_io<std::vector<HistoryRecord>>("HistoryList"),
      record_io<Hotfolder>("Hotfolder"),
      record_io<std::vector<Hotfolder>>("HotfolderList"),
      record_io<PdfPage>("PdfPage"),
      record_io<PhysicalFallback>("PhysicalFallback"),
      record_io<UpscaleModel>("UpscaleModel"),
      record_io<OrderBody>("OrderBody"),
      record_io<OrderLine>("OrderLine"),
      record_io<ImportOutcome>("ImportOutcome"),
      record_io<OrderImportRow>("OrderImportRow"),
      record_io<QuoteRequest>("QuoteRequest"),
      record_io<QuoteLine>("QuoteLine"),
      record_io<CostBreakdown>("CostBreakdown"),
      record_io<ItemCost>("ItemCost"),
      record_io<MaterialSuggestion>("MaterialSuggestion"),
      record_io<BatchJobResult>("BatchJobResult"),
      record_io<ArchiveEntry>("ArchiveEntry"),
      record_io<SystemInfo>("SystemInfo"),
      record_io<AiStatus>("AiStatus"),
      record_io<ExportProgress>("ExportProgress"),
      record_io<CutOutlines>("CutOutlines"),
      record_io<MarksPreviewImages>("MarksPreviewImages"),
      record_io<VectorSources>("VectorSources"),
  };
}

}  // namespace tq::tools
