#pragma once
// The JSON texts of a job manifest: the compact text of the load reply (serialize_job_manifest,
// built from the entry writers below) and the indented text of the job file's "manifest.json".
// A manifest is written with the version it carries; the job-file reader checks it.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/job/json_forms.hpp"
#include "core/job/records.hpp"

namespace tq::job {

/// Compact entry writers: "," before the entry unless it is the object's first, the key, ":" and
/// the value in its compact form.
void write_preset_entry(tq::json::Writer& obj, std::string_view key, const MaterialPreset& preset);
void write_job_items_entry(tq::json::Writer& obj, std::string_view key, const std::vector<JobItem>& items);
void write_artworks_field(tq::json::Writer& obj, const std::vector<Artwork>& artworks);
void write_nest_field(tq::json::Writer& obj, const std::optional<NestResult>& nest);
void write_strategy_field(tq::json::Writer& obj, Strategy strategy);
void write_align_field(tq::json::Writer& obj, Align align);

/// The compact JSON text of the manifest (the reply of loading a job). No value of these records
/// makes the writer fail; a non-finite float is written as null.
std::expected<std::string, std::string> serialize_job_manifest(JobManifest manifest);

/// The indented text stored as "manifest.json": two spaces per level, no final line feed.
std::string manifest_file_text(const JobManifest& manifest);

/// Reads a manifest from the whole text of "manifest.json" (only whitespace may follow it).
std::expected<JobManifest, tq::json::JsonReadError> read_manifest_text(std::string_view text);

}  // namespace tq::job
