/*
 * Binds each command declared in payloads::commands to the function that carries it out, and hands
 * the bindings back as one table. An entry pairs the command with an optional list of injected
 * objects and a handler; the handler receives the injected objects first, then the command's own
 * arguments. Most handlers live in other modules and are named directly, while short lambdas adapt
 * those that need something taken from App, such as its data folder, piece limit or cancel signal.
 * The lambdas that start a nesting pass through one shared piece check before any work begins. The
 * AI commands come from their own list and are joined on at the end.
 */
#include "app/commands/command_table.hpp"

#include "app/automation/app_hooks.hpp"
#include "app/commands/ai.hpp"
#include "app/commands/batch_export.hpp"
#include "app/commands/cost.hpp"
#include "app/commands/export.hpp"
#include "app/commands/geometry_aids.hpp"
#include "app/commands/ghostscript.hpp"
#include "app/commands/import.hpp"
#include "app/commands/job_files.hpp"
#include "app/commands/nesting.hpp"
#include "app/commands/previews.hpp"
#include "app/commands/quote.hpp"
#include "app/commands/suggestion.hpp"
#include "app/commands/system.hpp"
#include "app/state/app_state.hpp"
#include "app/shell/opener.hpp"
#include "app/state/command_binding.hpp"
#include "app/stores/archive.hpp"
#include "app/stores/history.hpp"
#include "app/stores/presets.hpp"
#include "app/stores/settings.hpp"
#include "app/stores/stores.hpp"
#include "core/job/item_size.hpp"
#include "core/nest/nest.hpp"

namespace tq::app {

namespace {

using Nested = std::expected<job::NestResult, std::string>;

// Gate shared by the nesting commands and the material suggestion: an empty result lets the caller
// go on, an error is the text the command answers with. Callers must run it before they start
// nesting, since it only judges a number and stops nothing already under way. Batch export does
// not come through here; it applies the same core check to the sum of its items' quantities.
std::expected<void, std::string> pieces_fit(const App& app, std::uint64_t pieces) {
  // The limit is read from the configuration at each call, not captured when the table is built.
  return job::check_nest_pieces(pieces, app.config().nest_piece_limit);
}

}  // namespace

// To add a command, keep the order inside `inject` equal to the handler's leading parameters:
// `inject(handle(), registered<AppState>("state"))` needs a handler that starts with `App&,
// AppState&`, followed by what the page sends. A handler that needs nothing from the application,
// such as `marks_clearance_um`, is listed without `inject`.
CommandTable command_table() {
  namespace c = payloads::commands;
  using stores::HistoryStore;
  using stores::HotfolderStore;
  using stores::PresetStore;
  using stores::SettingsStore;
  CommandTable table{
      // Settings and presets.
      sync_command(c::get_settings, inject(registered<SettingsStore>("store")), &stores::get_settings),
      sync_command(c::save_settings, inject(registered<SettingsStore>("store")), &stores::save_settings),
      sync_command(c::accept_eula, inject(registered<SettingsStore>("store")), &stores::accept_eula),
      sync_command(c::is_eula_accepted, inject(registered<SettingsStore>("store")), &stores::is_eula_accepted),
      sync_command(c::list_presets, inject(registered<PresetStore>("store")), &stores::list_presets),
      sync_command(c::upsert_preset, inject(registered<PresetStore>("store")), &stores::upsert_preset),
      sync_command(c::delete_preset, inject(registered<PresetStore>("store")), &stores::delete_preset),
      sync_command(c::import_presets, inject(registered<PresetStore>("store")), &stores::import_presets),
      sync_command(c::export_presets, inject(registered<PresetStore>("store")), &stores::export_presets),
      // History, archive, quotes and costs.
      sync_command(c::list_history, inject(registered<HistoryStore>("store")), &stores::list_history),
      sync_command(c::add_history, inject(registered<HistoryStore>("store")), &stores::add_history),
      sync_command(c::clear_history, inject(registered<HistoryStore>("store")), &stores::clear_history),
      sync_command(c::export_history_csv, inject(registered<HistoryStore>("store")), &stores::export_history_csv),
      sync_command(c::list_archive, inject(handle()), [](App& app) { return stores::list_archive(app.data_dir()); }),
      sync_command(c::archive_job, inject(handle(), registered<AppState>("state")), &app::archive_job),
      // The archive folder comes from the handle; the command injects nothing the page could miss.
      sync_command(c::delete_archived, inject(handle()),
                   [](App& app, const std::string& path) { return stores::delete_archived(app.data_dir(), path); }),
      sync_command(c::preview_quote_pdf, inject(handle()),
                   [](App& app, const payloads::QuoteRequest& req) {
                     // The quote code gets the way to open its result as a callback, so it needs
                     // only the request and the temp folder and never sees App. The callback holds
                     // App by reference and must not be kept beyond App's life.
                     return preview_quote_pdf(req, app.temp_dir(), [&app](const std::string& uri) {
                       // A viewer set on App takes the place of `open_uri`; the two are never both
                       // called for one address. The viewer is looked up when the callback runs,
                       // not when the command starts.
                       return app.file_viewer() ? app.file_viewer()(uri) : open_uri(uri);
                     });
                   }),
      sync_command(c::export_quote_pdf, &export_quote_pdf),
      sync_command(c::compute_cost, inject(registered<SettingsStore>("settings"), registered<AppState>("state")),
                   &app::cost_for_job_request),
      sync_command(c::export_csv_report, inject(registered<SettingsStore>("settings"), registered<AppState>("state")),
                   &app::export_cost_report),
      // Hot folders.
      sync_command(c::list_hotfolders, inject(registered<HotfolderStore>("store")), &automation::hotfolder_list),
      sync_command(c::upsert_hotfolder, inject(registered<HotfolderStore>("store")), &automation::hotfolder_upsert),
      sync_command(c::delete_hotfolder, inject(registered<HotfolderStore>("store")), &automation::hotfolder_delete),
      async_checked_command(c::hotfolder_process_pdf, inject(handle()), &automation::hotfolder_process_pdf),
      // Job files.
      sync_command(c::save_job, inject(registered<AppState>("state")), &app::save_job),
      sync_command(c::load_job, inject(handle(), registered<AppState>("state")), &app::load_job),
      sync_command(c::save_autosave, inject(handle(), registered<AppState>("state")), &app::save_autosave),
      sync_command(c::check_autosave, inject(handle()), &app::check_autosave),
      sync_command(c::clear_autosave, inject(handle()), &app::clear_autosave),
      // Nesting.
      sync_command(c::optimize, inject(handle()), [](App& app, const job::NestInput& input) -> Nested {
        // One instance is one piece here, so 500 instances count as 500 whatever their sizes.
        if (auto fits = pieces_fit(app, input.instances.size()); !fits) return std::unexpected(fits.error());
        // The nest's result goes back as it is: pieces that found no room stay in `unplacedItems`
        // and the command still succeeds. Batch export differs, as its `nest_afresh` turns the
        // same outcome into an error.
        return nest::nest(input, app.cancel());
      }),
      sync_command(c::optimize_by_group, inject(handle()),
                   [](App& app, const job::NestInput& input, const std::vector<job::NestGroup>& groups) -> Nested {
                     std::uint64_t pieces = 0;  // the groups' instances are the ones nested
                     // Groups of 40 and 60 instances are checked as 100 pieces, even if
                     // `input.instances` is empty or holds another number. No groups at all give
                     // 0.
                     for (const job::NestGroup& g : groups) pieces += g.instances.size();
                     if (auto fits = pieces_fit(app, pieces); !fits) return std::unexpected(fits.error());
                     return nest::nest_groups(input, groups, app.cancel());
                   }),
      async_command(c::optimize_best, inject(handle(), registered<AppState>("state")),
                    [](App& app, AppState& state, const job::NestInput& input, const payloads::ItemArtworkMap& art)
                        -> Nested {
                      // The check comes before the task is entered, so a refused request leaves
                      // `state` untouched.
                      if (auto fits = pieces_fit(app, input.instances.size()); !fits) return std::unexpected(fits.error());
                      // `app::` still means the namespace although a parameter is called `app`:
                      // before `::` the language looks up only namespaces and types. The qualifier
                      // on the task therefore works inside these lambdas.
                      return app::optimize_best_task(state, input, art, app.cancel());
                    }),
      async_command(c::optimize_trueshape, inject(handle(), registered<AppState>("state")),
                    [](App& app, AppState& state, const job::NestInput& input, const payloads::ItemArtworkMap& art)
                        -> Nested {
                      if (auto fits = pieces_fit(app, input.instances.size()); !fits) return std::unexpected(fits.error());
                      // Takes the same arguments as the best-of search above, so a change to the
                      // injected objects or to the artwork map has to be made in both entries.
                      return app::optimize_trueshape_task(state, input, art, app.cancel());
                    }),
      sync_command(c::validate_trueshape, inject(registered<AppState>("state")), &app::find_trueshape_overlaps),
      async_command(c::cut_outlines, inject(registered<AppState>("state")), &app::cut_outlines_task),
      async_command(c::suggest_material, inject(handle(), registered<PresetStore>("presets")),
                    [](App& app, PresetStore& presets, const std::vector<job::Instance>& instances, std::int64_t markupBp,
                       std::int64_t setupFeeMinor) -> std::expected<std::vector<payloads::MaterialSuggestion>, std::string> {
                      // Only the instances sent by the page are counted at this point, before the
                      // presets are consulted.
                      if (auto fits = pieces_fit(app, instances.size()); !fits) return std::unexpected(fits.error());
                      // Unlike the other nesting entries, this one also passes the limit itself
                      // on, together with the cancel signal.
                      return app::suggest_material(presets, instances, markupBp, setupFeeMinor, app.config().nest_piece_limit,
                                                   app.cancel());
                    }),
      // Marks, previews and export.
      sync_command(c::marks_clearance, &app::marks_clearance_um),
      async_command(c::marks_preview, &app::marks_preview_task),
      async_checked_command(c::render_preview, inject(registered<AppState>("state"), registered<SettingsStore>("settings")),
                            &app::prepare_render_preview),
      async_checked_command(c::register_export_raster, inject(handle()), &app::register_export_raster),
      sync_command(c::export_name_taken, &app::check_export_name),
      sync_command(c::vector_sources, inject(registered<AppState>("state")), &app::list_vector_sources),
      sync_command(c::drop_export_rasters, inject(registered<AppState>("state")), &app::clear_export_rasters),
      sync_command(c::gs_available, inject(handle()), &app::gs_available),
      sync_command(c::clean_artwork_alpha, inject(handle(), registered<AppState>("state")), &app::clean_alpha_of_artwork),
      sync_command(c::read_file_b64, &app::read_file_b64),
      async_checked_command(c::export_job, inject(handle(), registered<SettingsStore>("settings")), &app::export_job),
      async_command(c::batch_export, inject(handle()), &app::batch_export),
      // Artwork intake and AI.
      async_command(c::import_files, inject(handle(), registered<AppState>("state")), &app::import_files),
      async_command(c::import_rendered, inject(handle(), registered<AppState>("state")), &app::import_rendered),
      async_command(c::import_order_csv, inject(handle(), registered<AppState>("state")), &app::import_order_csv),
      sync_command(c::remove_artwork, inject(registered<AppState>("state")), &app::remove_artwork),
      sync_command(c::prune_artworks, inject(registered<AppState>("state")), &app::prune_artworks),
      // System.
      sync_command(c::system_info, inject(handle()), &app::system_info),
      sync_command(c::load_samples, inject(handle(), registered<AppState>("state")), &app::load_samples),
      sync_command(c::publish_job_status, inject(registered<AppState>("state")), &app::publish_job_status),
      sync_command(c::open_docs, inject(handle()), &app::open_docs),
  };
  // The entries can be moved out because the list returned by `ai_commands` is a temporary that
  // lives just until the loop ends. They follow the entries above in their own order.
  for (auto& entry : ai_commands()) table.push_back(std::move(entry));
  return table;
}

}  // namespace tq::app
