#pragma once
// The reply records that no other record group owns: the material suggestions, the batch
// results, the archive entries, the system information, the AI status, the export progress event,
// the cut outlines, the marks previews and the vector-source map. The cost breakdown is the cost
// model's record (core/biz/cost.hpp), named here for the command surface.
// Replies are written compact (json::to_compact); these records are never read by the back end,
// their descriptions read them back only for tools and tests, with every key required.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/biz/cost.hpp"
#include "core/job/json_forms.hpp"
#include "core/job/records.hpp"
#include "core/json/json.hpp"

namespace tq::payloads {

// The cost breakdown and its items belong to the cost model; the reply writes them as they are.
using biz::CostBreakdown;
using biz::ItemCost;

/// One preset's outcome in the reply of suggest_material.
struct MaterialSuggestion {
  std::string presetId;
  std::string presetName;
  std::int64_t materialCost = 0;
  std::string currency;
  std::uint32_t sheets = 0;
  double wastePct = 0.0;
  std::uint64_t unplaced = 0;
  bool operator==(const MaterialSuggestion&) const = default;
};

/// One job file's outcome in the reply of batch_export.
struct BatchJobResult {
  std::string path;
  bool ok = false;
  std::string message;     // empty when ok, else the error text
  std::uint64_t files = 0;  // files written, 0 when not ok
  bool operator==(const BatchJobResult&) const = default;
};

/// One archived job file in the reply of list_archive.
struct ArchiveEntry {
  std::string path;
  std::string name;           // file name without extension
  std::int64_t modified = 0;  // seconds since 1970-01-01 UTC
  bool operator==(const ArchiveEntry&) const = default;
};

/// The reply of system_info.
struct SystemInfo {
  std::string appVersion;
  std::string os;
  std::string osVersion;
  std::string arch;
  std::string webview;  // empty when it cannot be read
  bool operator==(const SystemInfo&) const = default;
};

/// The reply of ai_status.
struct AiStatus {
  bool upscale = false;
  bool background = false;
  std::vector<std::string> originals;  // artworks whose pre-change version is stored
  bool operator==(const AiStatus&) const = default;
};

/// The payload of the event "export-progress".
struct ExportProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const ExportProgress&) const = default;
};

/// The reply of cut_outlines: item id -> closed paths of [x, y] points (non-finite written null).
using CutOutlines = std::map<std::string, std::vector<std::vector<std::array<double, 2>>>>;
/// The reply of marks_preview: sheet index -> base64 PNG of its marks overlay.
using MarksPreviewImages = std::map<std::uint32_t, std::string>;
/// The reply of vector_sources: artwork id -> path of its vector source, or "embedded".
using VectorSources = std::map<std::string, std::string>;

constexpr auto json_description(tq::json::Of<MaterialSuggestion>) {
  using namespace tq::json;
  using M = MaterialSuggestion;
  return record<M>("MaterialSuggestion",
                   required("presetId", &M::presetId),
                   required("presetName", &M::presetName),
                   required("materialCost", &M::materialCost),
                   required("currency", &M::currency),
                   required("sheets", &M::sheets),
                   required("wastePct", &M::wastePct),
                   required("unplaced", &M::unplaced));
}

constexpr auto json_description(tq::json::Of<BatchJobResult>) {
  using namespace tq::json;
  using B = BatchJobResult;
  return record<B>("BatchJobResult", required("path", &B::path), required("ok", &B::ok),
                   required("message", &B::message), required("files", &B::files));
}

constexpr auto json_description(tq::json::Of<ArchiveEntry>) {
  using namespace tq::json;
  using A = ArchiveEntry;
  return record<A>("ArchiveEntry", required("path", &A::path), required("name", &A::name),
                   required("modified", &A::modified));
}

constexpr auto json_description(tq::json::Of<SystemInfo>) {
  using namespace tq::json;
  using S = SystemInfo;
  return record<S>("SystemInfo", required("appVersion", &S::appVersion), required("os", &S::os),
                   required("osVersion", &S::osVersion), required("arch", &S::arch),
                   required("webview", &S::webview));
}

constexpr auto json_description(tq::json::Of<AiStatus>) {
  using namespace tq::json;
  using A = AiStatus;
  return record<A>("AiStatus", required("upscale", &A::upscale), required("background", &A::background),
                   required("originals", &A::originals));
}

constexpr auto json_description(tq::json::Of<ExportProgress>) {
  using namespace tq::json;
  using E = ExportProgress;
  return record<E>("ExportProgress", required("done", &E::done), required("total", &E::total));
}

}  // namespace tq::payloads

namespace tq::payloads {

// The reply writers of the commands, by the names the command surface uses; each is the compact
// text of its record (json::to_compact).
inline std::string cost_breakdown_to_json(const CostBreakdown& v) { return json::to_compact(v); }
inline std::string material_suggestions_to_json_bytes(const std::vector<MaterialSuggestion>& v) {
  return json::to_compact(v);
}
inline std::string batch_results_to_json_bytes(const std::vector<BatchJobResult>& v) { return json::to_compact(v); }
inline std::string system_info_to_json(const SystemInfo& v) { return json::to_compact(v); }
inline std::string ai_status_to_json(const AiStatus& v) { return json::to_compact(v); }
inline std::string cut_outlines_to_json_bytes(const CutOutlines& v) { return json::to_compact(v); }
inline std::string marks_preview_to_json_bytes(const MarksPreviewImages& v) { return json::to_compact(v); }
inline std::string nest_result_to_json_bytes(const job::NestResult& v) { return json::to_compact(v); }
inline std::string artwork_to_json_bytes(const job::Artwork& v) { return json::to_compact(v); }
inline std::string string_list_to_json_bytes(const std::vector<std::string>& v) { return json::to_compact(v); }

}  // namespace tq::payloads
