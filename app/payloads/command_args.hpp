#pragma once
// The argument lists of the commands: for each command its argument keys, in the order in which
// they are read, with the type each is read as. One table: the dispatcher reads a command's
// arguments through it (`read_args`), and tools go through all of it by name
// (`command_args_table`). Adding a command's arguments is adding one entry here and one line in
// command_args.cpp.

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/payloads/export_request.hpp"
#include "app/payloads/history.hpp"
#include "app/payloads/hotfolder.hpp"
#include "app/payloads/import_payloads.hpp"
#include "app/payloads/nesting_args.hpp"
#include "app/payloads/preview_request.hpp"
#include "app/payloads/quote.hpp"
#include "app/payloads/settings.hpp"
#include "core/job/json_forms.hpp"
#include "core/json/args.hpp"
#include "core/json/json.hpp"

namespace tq::payloads {

/// One argument: its key in the argument object and the type it is read as. An optional argument
/// (type std::optional) reads as none when its key is missing or null.
template <class T>
struct Arg {
  using type = T;
  std::string_view key;
  bool optional = false;
};

template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return {key, false};
}

template <class T>
constexpr Arg<std::optional<T>> optional_arg(std::string_view key) {
  return {key, true};
}

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

/// A command's arguments in reading order.
template <class... T>
struct CommandArgs {
  std::string_view command;
  std::tuple<Arg<T>...> args;
};

template <class... T>
constexpr CommandArgs<T...> command(std::string_view name, Arg<T>... args) {
  return {name, {args...}};
}

/// Item id -> artwork id.
using ItemArtworkMap = std::map<std::string, std::string>;

namespace commands {
// The 63 commands, grouped as the command surface lists them.
// clang-format off
// Settings and presets.
inline constexpr auto get_settings          = command("get_settings");
inline constexpr auto save_settings         = command("save_settings", arg<AppSettings>("settings"));
inline constexpr auto accept_eula           = command("accept_eula");
inline constexpr auto is_eula_accepted      = command("is_eula_accepted");
inline constexpr auto list_presets          = command("list_presets");
inline constexpr auto upsert_preset         = command("upsert_preset", arg<job::MaterialPreset>("preset"));
inline constexpr auto delete_preset         = command("delete_preset", arg<std::string>("id"));
inline constexpr auto import_presets        = command("import_presets", arg<std::string>("path"));
inline constexpr auto export_presets        = command("export_presets", arg<std::string>("path"));
// History, archive, quotes and costs.
inline constexpr auto list_history          = command("list_history");
inline constexpr auto add_history           = command("add_history", arg<HistoryRecord>("record"));
inline constexpr auto clear_history         = command("clear_history");
inline constexpr auto export_history_csv    = command("export_history_csv", arg<std::string>("path"));
inline constexpr auto list_archive          = command("list_archive");
inline constexpr auto archive_job           = command("archive_job", arg<job::JobManifest>("manifest"));
inline constexpr auto delete_archived       = command("delete_archived", arg<std::string>("path"));
inline constexpr auto preview_quote_pdf     = command("preview_quote_pdf", arg<QuoteRequest>("req"));
inline constexpr auto export_quote_pdf      = command("export_quote_pdf", arg<QuoteRequest>("req"));
inline constexpr auto compute_cost          = command("compute_cost", arg<job::MaterialPreset>("preset"), arg<job::NestResult>("nest"),
                                                      arg<std::int64_t>("markupBp"), arg<std::int64_t>("setupFeeMinor"),
                                                      arg<bool>("whiteEnabled"), arg<ItemArtworkMap>("itemArtwork"),
                                                      optional_arg<std::int64_t>("densityBarsUm"));
inline constexpr auto export_csv_report     = command("export_csv_report", arg<job::MaterialPreset>("preset"), arg<job::NestResult>("nest"),
                                                      arg<std::int64_t>("markupBp"), arg<std::int64_t>("setupFeeMinor"),
                                                      arg<bool>("whiteEnabled"), arg<ItemArtworkMap>("itemArtwork"),
                                                      optional_arg<std::int64_t>("densityBarsUm"), arg<std::string>("path"));
// Hot folders.
inline constexpr auto list_hotfolders       = command("list_hotfolders");
inline constexpr auto upsert_hotfolder      = command("upsert_hotfolder", arg<Hotfolder>("hotfolder"));
inline constexpr auto delete_hotfolder      = command("delete_hotfolder", arg<std::string>("id"));
inline constexpr auto hotfolder_process_pdf = command("hotfolder_process_pdf", arg<std::string>("hfId"), arg<std::string>("path"),
                                                      arg<std::vector<PdfPage>>("pages"), optional_arg<std::string>("error"));
// Job files.
inline constexpr auto save_job              = command("save_job", arg<std::string>("path"), arg<job::JobManifest>("manifest"));
inline constexpr auto load_job              = command("load_job", arg<std::string>("path"));
inline constexpr auto save_autosave         = command("save_autosave", arg<job::JobManifest>("manifest"));
inline constexpr auto check_autosave        = command("check_autosave");
inline constexpr auto clear_autosave        = command("clear_autosave");
// Nesting.
inline constexpr auto optimize              = command("optimize", arg<job::NestInput>("input"));
inline constexpr auto optimize_by_group     = command("optimize_by_group", arg<job::NestInput>("input"), arg<std::vector<job::NestGroup>>("groups"));
inline constexpr auto optimize_best         = command("optimize_best", arg<job::NestInput>("input"), arg<ItemArtworkMap>("itemArtwork"));
inline constexpr auto optimize_trueshape    = command("optimize_trueshape", arg<job::NestInput>("input"), arg<ItemArtworkMap>("itemArtwork"));
inline constexpr auto validate_trueshape    = command("validate_trueshape", arg<std::vector<job::Placement>>("placements"), arg<ItemArtworkMap>("itemArtwork"));
inline constexpr auto cut_outlines          = command("cut_outlines", arg<std::vector<CutPreviewItem>>("items"), arg<bool>("holes"));
inline constexpr auto suggest_material      = command("suggest_material", arg<std::vector<job::Instance>>("instances"),
                                                      arg<std::int64_t>("markupBp"), arg<std::int64_t>("setupFeeMinor"));
// Marks, previews and export.
inline constexpr auto marks_clearance       = command("marks_clearance", arg<bool>("marks"), arg<output::RegMarkStyle>("style"), arg<bool>("qr"),
                                                      arg<bool>("fotoba"), arg<bool>("barcode"));
inline constexpr auto marks_preview         = command("marks_preview", arg<MarksPreviewRequest>("req"));
inline constexpr auto render_preview        = command("render_preview", arg<PreviewRequest>("req"));
inline constexpr auto register_export_raster = command("register_export_raster", arg<std::string>("id"), arg<std::string>("pngB64"),
                                                       arg<std::uint32_t>("dpi"));
inline constexpr auto export_name_taken     = command("export_name_taken", arg<std::string>("outDir"), arg<std::string>("jobName"),
                                                      arg<std::string>("presetName"));
inline constexpr auto vector_sources        = command("vector_sources");
inline constexpr auto drop_export_rasters   = command("drop_export_rasters");
inline constexpr auto gs_available          = command("gs_available");
inline constexpr auto clean_artwork_alpha   = command("clean_artwork_alpha", arg<std::string>("id"), arg<std::uint8_t>("threshold"));
inline constexpr auto read_file_b64         = command("read_file_b64", arg<std::string>("path"));
inline constexpr auto export_job            = command("export_job", arg<ExportRequest>("req"));
inline constexpr auto batch_export          = command("batch_export", arg<std::vector<std::string>>("paths"), arg<std::string>("outDir"),
                                                      arg<BatchOptions>("opts"));
// Artwork intake and AI.
inline constexpr auto import_files          = command("import_files", arg<std::vector<std::string>>("paths"),
                                                      optional_arg<PhysicalFallback>("fallback"));
inline constexpr auto import_rendered       = command("import_rendered", arg<std::string>("name"), arg<std::string>("pngB64"),
                                                      arg<double>("widthMm"), arg<double>("heightMm"),
                                                      optional_arg<std::string>("sourcePath"), optional_arg<std::uint32_t>("sourcePage"));
inline constexpr auto import_order_csv      = command("import_order_csv", arg<std::string>("path"));
inline constexpr auto remove_artwork        = command("remove_artwork", arg<std::string>("id"));
inline constexpr auto prune_artworks        = command("prune_artworks", arg<std::vector<std::string>>("keep"));
inline constexpr auto ai_status             = command("ai_status");
inline constexpr auto ai_classify           = command("ai_classify", arg<std::string>("id"));
inline constexpr auto ai_upscale            = command("ai_upscale", arg<std::string>("id"), arg<std::uint32_t>("scale"),
                                                      optional_arg<UpscaleModel>("model"));
inline constexpr auto ai_upscale_preview    = command("ai_upscale_preview", arg<std::string>("id"), optional_arg<UpscaleModel>("model"));
inline constexpr auto ai_remove_background  = command("ai_remove_background", arg<std::string>("id"));
inline constexpr auto ai_restore_original   = command("ai_restore_original", arg<std::string>("id"));
// System.
inline constexpr auto system_info           = command("system_info");
inline constexpr auto load_samples          = command("load_samples");
inline constexpr auto publish_job_status    = command("publish_job_status", arg<json::Value>("status"));
inline constexpr auto open_docs             = command("open_docs", arg<std::string>("page"));
// clang-format on
}  // namespace commands

/// Reads a command's arguments one after the other in table order; the first that fails rejects
/// the invocation with its "invalid args" text and the later ones are not read.
template <class... T>
std::expected<std::tuple<T...>, std::string> read_args(const CommandArgs<T...>& cmd, const json::Invocation& inv) {
  const json::Invocation named{cmd.command, inv.payload, inv.raw_bytes};
  std::tuple<T...> out;
  std::string error;
  const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
      using V = std::tuple_element_t<N, std::tuple<T...>>;
      const auto& a = std::get<N>(cmd.args);
      auto value = [&] {
        if constexpr (detail::IsOptional<V>::value) {
          if (a.optional) return json::read_optional_arg<typename V::value_type>(named, a.key);
        }
        return json::read_arg<V>(named, a.key);
      }();
      if (!value) {
        error = std::move(value.error());
        return false;
      }
      std::get<N>(out) = std::move(*value);
      return true;
    };
    (void)one;  // no arguments: never called
    return (one(std::integral_constant<std::size_t, I>{}) && ...);
  }(std::index_sequence_for<T...>{});
  if (!ok) return std::unexpected(std::move(error));
  return out;
}

/// One command of the table, with its types erased.
struct CommandArgsEntry {
  std::string_view command;
  std::vector<std::string_view> keys;
  std::vector<bool> optional;  // per key: may be left out or null
  /// Reads the arguments and writes them back as one compact JSON array in reading order.
  std::expected<std::string, std::string> (*read_compact)(const json::Invocation& inv);
};

/// Every command of the table (63), in the order above.
std::vector<CommandArgsEntry> command_args_table();

/// The entry of `command`, or none.
std::optional<CommandArgsEntry> find_command_args(std::string_view command);

}  // namespace tq::payloads
