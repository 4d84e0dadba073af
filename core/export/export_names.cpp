/*
 * Builds an export's file names from its sanitised job and preset names, the sheet indexes and the
 * resolution. The joined names stay whole when they fit with the longest suffix the export needs
 * and are shortened otherwise; sheet and preview names append to that part. The folder check tries
 * both forms, so it finds files written under either.
 */
#include "core/export/export_names.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/text/file_name.hpp"
#include "core/text/utf8.hpp"

namespace tq::output {
namespace {

namespace fs = std::filesystem;

constexpr char kPreviewSuffix[] = "_preview.png";

/// What follows "{job}_{preset}" in a sheet's file names before ".pdf" or "_cut.svg".
std::string sheet_suffix(const job::Sheet& sheet, std::uint32_t dpi) {
  // The 1ull makes the sum 64-bit, so the largest 32-bit index does not wrap to 0; index 0 at 300
  // dpi gives "_seg01_300".
  return fmt::format("_seg{:02}_{}", sheet.index + 1ull, dpi);
}

}  // namespace

std::string sheet_file_base(const ExportOptions& options, const job::Sheet& sheet, std::string_view name_part) {
  return fmt::format("{}{}", name_part, sheet_suffix(sheet, options.exportDpi));
}

std::string preview_file_name(std::string_view name_part) { return fmt::format("{}{}", name_part, kPreviewSuffix); }

std::string short_name_part(std::string_view job, std::string_view preset) {
  constexpr std::size_t budget = kShortNamePartBytes - 1;  // one byte for the "_" between them
  // Of the 221 bytes the job may take what the preset leaves, but at least 110: beside a 10-byte
  // preset up to 211, while two 300-byte names get 110 and 111. What a short job does not use goes
  // to the preset.
  const std::size_t job_bytes = std::min(job.size(), std::max(budget - std::min(preset.size(), budget), budget / 2));
  return shorten_in_middle(job, job_bytes) + "_" + std::string(utf8_head(preset, budget - job_bytes));
}

std::string export_name_part(const ExportOptions& options) {
  const std::string job = sanitize_file_name(options.jobName);
  const std::string preset = sanitize_file_name(options.presetName);
  std::size_t longest_suffix = 0;
  for (const job::Sheet& sheet : options.sheets) {
    const std::size_t ending = options.cutSpot ? std::string_view("_cut.svg").size() : std::string_view(".pdf").size();
    longest_suffix = std::max(longest_suffix, sheet_suffix(sheet, options.exportDpi).size() + ending);
    if (sheet.index == 0 && options.preview) longest_suffix = std::max(longest_suffix, std::string_view(kPreviewSuffix).size());
  }
  const std::string whole = job + "_" + preset;
  // Decided once for all sheets: with "_seg01_300_cut.svg" (18 bytes) as the longest suffix, up to
  // 237 bytes stay unchanged.
  if (whole.size() + longest_suffix <= kMaxFileNameBytes) return whole;
  return short_name_part(job, preset);
}

std::string export_reservation_part(std::string_view job_name, std::string_view preset_name) {
  return short_name_part(sanitize_file_name(job_name), sanitize_file_name(preset_name));
}

bool export_prefix_exists(const std::string& folder, std::string_view job_name, std::string_view preset_name) {
  const std::string job = sanitize_file_name(job_name);
  const std::string preset = sanitize_file_name(preset_name);
  // The closing "_" keeps preset "fine" from matching files of "finer".
  const std::string prefix = job + "_" + preset + "_";
  // A long name's files may carry the shortened part instead (for a short one it is the same).
  const std::string short_prefix = short_name_part(job, preset) + "_";
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix) || name.starts_with(short_prefix)) return true;
  }
  return false;
}

}  // namespace tq::output
