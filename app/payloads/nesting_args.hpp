#pragma once
// The arguments of the job and nesting commands: the job manifest of the saving commands, the
// nesting input of the nesting commands (with its copies and groups, described with the job
// records in core/job/json_forms.hpp) and the pieces of the cut-outline preview. Read from the
// parsed argument object by the rules of core/json/args.hpp.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/job/json_forms.hpp"
#include "core/job/records.hpp"
#include "core/json/args.hpp"
#include "core/json/json.hpp"

namespace tq::payloads {

/// One piece whose cut outline is to be previewed.
struct CutPreviewItem {
  std::string itemId;
  std::string artworkId;
  std::int64_t wUm = 0;
  std::int64_t hUm = 0;
  std::int64_t bleedUm = 0;  // the cut line lies this far inside the traced outline
  bool operator==(const CutPreviewItem&) const = default;
};

constexpr auto json_description(tq::json::Of<CutPreviewItem>) {
  using namespace tq::json;
  using C = CutPreviewItem;
  return record<C>("CutPreviewItem", required("itemId", &C::itemId), required("artworkId", &C::artworkId),
                   required("wUm", &C::wUm), required("hUm", &C::hUm), required("bleedUm", &C::bleedUm));
}

/// The argument "manifest" of save_job, save_autosave and archive_job.
std::expected<job::JobManifest, std::string> job_manifest_arg(const json::Invocation& inv);
/// The argument "input" of optimize, optimize_best, optimize_trueshape and optimize_by_group.
std::expected<job::NestInput, std::string> nest_input_arg(const json::Invocation& inv);
/// The argument "nest" of compute_cost and export_csv_report.
std::expected<job::NestResult, std::string> nest_result_arg(const json::Invocation& inv);

}  // namespace tq::payloads
