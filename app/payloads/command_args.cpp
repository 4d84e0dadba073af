/*
 * Turns the typed argument lists of the commands into one table that can be walked or searched by
 * name at run time. Each entry pairs a command's keys and optional flags with a function that
 * reads the arguments with their real types and hands them back as JSON text. Callers therefore
 * need none of the argument types.
 */
#include "app/payloads/command_args.hpp"

#include <algorithm>

namespace tq::payloads {
namespace {

// The command is a template parameter, not a function argument, so each instance has the same
// plain signature and fits the function pointer of the entry. For delete_preset with the id "a"
// the result is ["a"]; a command without arguments gives []. A failed read returns its error
// before anything is written.
template <const auto& Cmd>
std::expected<std::string, std::string> read_compact(const json::Invocation& inv) {
  auto values = read_args(Cmd, inv);
  if (!values) return std::unexpected(std::move(values.error()));
  json::Writer w(json::Layout::Compact);
  w.begin_array();
  // The comma fold runs left to right, so the values stand in the array in the same order as the
  // entry's keys.
  std::apply([&](const auto&... v) { (json::write(w, v), ...); }, *values);
  w.end_array();
  return w.take();
}

template <const auto& Cmd>
CommandArgsEntry entry() {
  std::vector<std::string_view> keys;
  std::vector<bool> optional;
  // Key and flag are pushed in the same step, so both vectors have equal length and one index
  // serves both.
  std::apply([&](const auto&... a) { ((keys.push_back(a.key), optional.push_back(a.optional)), ...); }, Cmd.args);
  return {Cmd.command, std::move(keys), std::move(optional), &read_compact<Cmd>};
}

}  // namespace

// Builds a new table on each call. A command declared in the header but not listed here can still
// be read through read_args, yet find_command_args does not find it.
std::vector<CommandArgsEntry> command_args_table() {
  using namespace commands;
  return {
      entry<get_settings>(),
      entry<save_settings>(),
      entry<accept_eula>(),
      entry<is_eula_accepted>(),
      entry<list_presets>(),
      entry<upsert_preset>(),
      entry<delete_preset>(),
      entry<import_presets>(),
      entry<export_presets>(),
      entry<list_history>(),
      entry<add_history>(),
      entry<clear_history>(),
      entry<export_history_csv>(),
      entry<list_archive>(),
      entry<archive_job>(),
      entry<delete_archived>(),
      entry<preview_quote_pdf>(),
      entry<export_quote_pdf>(),
      entry<compute_cost>(),
      entry<export_csv_report>(),
      entry<list_hotfolders>(),
      entry<upsert_hotfolder>(),
      entry<delete_hotfolder>(),
      entry<hotfolder_process_pdf>(),
      entry<save_job>(),
      entry<load_job>(),
      entry<save_autosave>(),
      entry<check_autosave>(),
      entry<clear_autosave>(),
      entry<optimize>(),
      entry<optimize_by_group>(),
      entry<optimize_best>(),
      entry<optimize_trueshape>(),
      entry<validate_trueshape>(),
      entry<cut_outlines>(),
      entry<suggest_material>(),
      entry<marks_clearance>(),
      entry<marks_preview>(),
      entry<render_preview>(),
      entry<register_export_raster>(),
      entry<export_name_taken>(),
      entry<vector_sources>(),
      entry<drop_export_rasters>(),
      entry<gs_available>(),
      entry<clean_artwork_alpha>(),
      entry<read_file_b64>(),
      entry<export_job>(),
      entry<batch_export>(),
      entry<import_files>(),
      entry<import_rendered>(),
      entry<import_order_csv>(),
      entry<remove_artwork>(),
      entry<prune_artworks>(),
      entry<ai_status>(),
      entry<ai_classify>(),
      entry<ai_upscale>(),
      entry<ai_upscale_preview>(),
      entry<ai_remove_background>(),
      entry<ai_restore_original>(),
      entry<system_info>(),
      entry<load_samples>(),
      entry<publish_job_status>(),
      entry<open_docs>()};
}

// Compares the exact name, case included. The entry is returned as a copy because the table ends
// with this call; its text views stay valid, as they point to string literals.
std::optional<CommandArgsEntry> find_command_args(std::string_view command) {
  auto table = command_args_table();
  auto it = std::find_if(table.begin(), table.end(), [&](const CommandArgsEntry& e) { return e.command == command; });
  if (it == table.end()) return std::nullopt;
  return *it;
}

}  // namespace tq::payloads
