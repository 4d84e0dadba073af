/*
 * Produces the two JSON texts of a manifest and reads one back. The compact text is put together
 * entry by entry on a single Writer, while the indented text and the reader work from the whole
 * JobManifest description.
 */
#include "core/job/manifest_json.hpp"

namespace tq::job {

void write_preset_entry(tq::json::Writer& obj, std::string_view key, const MaterialPreset& preset) {
  tq::json::write_entry(obj, key, preset);
}

void write_job_items_entry(tq::json::Writer& obj, std::string_view key, const std::vector<JobItem>& items) {
  tq::json::write_entry(obj, key, items);
}

void write_artworks_field(tq::json::Writer& obj, const std::vector<Artwork>& artworks) {
  tq::json::write_entry(obj, "artworks", artworks);
}

void write_nest_field(tq::json::Writer& obj, const std::optional<NestResult>& nest) {
  tq::json::write_entry(obj, "nest", nest);
}

void write_strategy_field(tq::json::Writer& obj, Strategy strategy) {
  tq::json::write_entry(obj, "strategy", strategy);
}

void write_align_field(tq::json::Writer& obj, Align align) { tq::json::write_entry(obj, "align", align); }

// The keys and their order repeat the JobManifest description by hand. A field added only there
// would show up in manifest_file_text but be missing from this text. Each entry must fall between
// begin_object and end_object, and take() comes last because it hands over the finished text.
std::expected<std::string, std::string> serialize_job_manifest(JobManifest manifest) {
  tq::json::Writer w(tq::json::Layout::Compact);
  w.begin_object();
  tq::json::write_entry(w, "schemaVersion", manifest.schemaVersion);
  tq::json::write_entry(w, "jobName", manifest.jobName);
  write_preset_entry(w, "preset", manifest.preset);
  write_job_items_entry(w, "items", manifest.items);
  write_artworks_field(w, manifest.artworks);
  write_nest_field(w, manifest.nest);
  write_strategy_field(w, manifest.strategy);
  write_align_field(w, manifest.align);
  w.end_object();
  return w.take();
}

std::string manifest_file_text(const JobManifest& manifest) { return tq::json::to_pretty(manifest); }

std::expected<JobManifest, tq::json::JsonReadError> read_manifest_text(std::string_view text) {
  return tq::json::from_text<JobManifest>(text);
}

}  // namespace tq::job
