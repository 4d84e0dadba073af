#pragma once
// Ghostscript, an outside program: finding an executable once (`GhostscriptLocator`), the body of
// gs_available, and the colour conversion of one sheet PDF to RGB or CMYK (`convert_pdf_colors`),
// the work of the export's converter stage. Ghostscript always runs from an absolute path with an
// argument vector, never through a shell, with no standard input, and in a temporary folder of
// its own that is created private, holds Ghostscript's own temporary files (its TMPDIR) and is
// removed on every way out, also when the process stops (the folder is a scratch path of the
// application's child registry, and a later start removes the folders of a process that ended
// without that, by the owner rule of core/files/scratch_folder.hpp:
// `remove_stale_conversion_folders`).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/app.hpp"

namespace tq::process {
class ChildRegistry;
}

namespace tq::app {

/// The executables tried, in order.
inline constexpr std::string_view kGhostscriptCandidates[] = {"gs", "/opt/homebrew/bin/gs", "/usr/local/bin/gs",
                                                              "gswin64c.exe"};
/// How long one "--version" probe may run before it counts as failed.
inline constexpr std::chrono::seconds kGhostscriptProbeLimit{10};

/// The absolute path of an executable file: `name` itself when it holds a '/', else the first
/// folder of `search_path` (a PATH text) holding an executable file of that name. None otherwise.
std::optional<std::string> resolve_executable(std::string_view name, std::string_view search_path);

/// Runs each candidate (resolved through `search_path`) with "--version", no standard input and
/// its output discarded, for at most `limit`; the absolute path of the first that exits with 0.
std::optional<std::string> find_ghostscript(std::span<const std::string_view> candidates, std::string_view search_path,
                                            std::chrono::milliseconds limit = kGhostscriptProbeLimit);

/// The search run once: the first reader runs it on its own thread, readers meanwhile wait for it,
/// later readers get the kept result. An App uses the locator registered in it, else the one of
/// the process (whose search reads PATH).
class GhostscriptLocator {
 public:
  GhostscriptLocator();  // the standard candidates on the process's PATH
  GhostscriptLocator(std::vector<std::string> candidates, std::string search_path);
  std::optional<std::string> path();

 private:
  std::vector<std::string> candidates_;
  std::string search_path_;
  std::once_flag once_;
  std::optional<std::string> path_;
};

/// The located Ghostscript of the App (see GhostscriptLocator).
std::optional<std::string> ghostscript_path(App& app);

/// Body of gs_available.
bool gs_available(App& app);

/// How long Ghostscript may take over one sheet: 60 s, and 10 s more for every megabyte (MiB,
/// counting a part as a whole one) of the sheet's PDF, at most 15 minutes.
std::chrono::seconds ghostscript_limit(std::size_t pdf_bytes);

/// Converts the sheet PDF with Ghostscript at `gs` to "rgb" or "cmyk" (pdfwrite, PDF 1.4, the
/// mode's colour strategy and process model, embedded profiles overridden) in a fresh scratch
/// folder "tq-gs-{pid}-{host}-{n}-{random}" of the system's temporary folder, which is also
/// Ghostscript's TMPDIR (TEMP, TMP). Ghostscript and the folder are registered in `children` when
/// given. Failures: "unknown color mode: {}", the system's text (folder, "in.pdf", "out.pdf"),
/// "ghostscript: {}" (cannot start), "ghostscript exited exit code: {n}: {first 500 characters of
/// its error output}", "Ghostscript did not finish within {n} s" (past `limit`, by default
/// `ghostscript_limit` of the PDF), "ghostscript produced an empty file".
std::expected<std::vector<std::uint8_t>, std::string> convert_pdf_colors(
    const std::string& gs, std::span<const std::uint8_t> pdf, std::string_view mode,
    process::ChildRegistry* children = nullptr, std::optional<std::chrono::seconds> limit = std::nullopt);

/// The same with the PDF handed over: its bytes are freed once Ghostscript's input file is written,
/// so that they and the converted file are not held at once.
std::expected<std::vector<std::uint8_t>, std::string> convert_pdf_colors(
    const std::string& gs, std::vector<std::uint8_t>&& pdf, std::string_view mode,
    process::ChildRegistry* children = nullptr, std::optional<std::chrono::seconds> limit = std::nullopt);

/// Removes the conversion folders "tq-gs-..." directly in `temp` whose maker is gone by the owner
/// rule (files::remove_abandoned_scratch): those of processes that run stay, and so do those of
/// another machine or PID namespace until they have been left unchanged for a day.
void remove_stale_conversion_folders(const std::filesystem::path& temp);

}  // namespace tq::app
