#pragma once
// The setup step: builds the App before anything is served. In order: registers an empty
// AppState, checks the application-data folder, settles it and its job archive (what a stopped
// or crashed run left there, core/files/settle.hpp), loads and registers the stores (presets,
// settings, history, hot folders), settles the hot folders' output folders and the folders
// exported into lately (app/state/export_folders.hpp), removes the scratch files of outside
// programs whose process was killed (Ghostscript's folders, the upscaler's files), starts the
// hot-folder watcher and the order API.

#include <expected>
#include <memory>
#include <string>

#include "app/state/app.hpp"

namespace tq::app {

/// The application with every command of the table (app/commands/command_table.hpp).
std::expected<std::unique_ptr<App>, std::string> setup_app(const AppConfig& config);
/// The same with a table of one's own (tests and benchmarks add commands to the real one).
std::expected<std::unique_ptr<App>, std::string> setup_app(const AppConfig& config, CommandTable commands);

/// Sets the allocator up for a program that holds raster-sized buffers on many threads: every
/// block of 1 MiB or more gets pages of its own, given back to the system when it is freed. (The
/// C library otherwise raises that limit as such blocks come and go and serves them from heaps
/// per thread, where jobs that run one after the other on changing threads of the pool, as in a
/// long batch export, leave freed memory behind and the process grows with the number of jobs.)
/// Called once, first thing in the program.
void tune_allocator();

/// The text a failed setup is reported with: "error encountered during setup hook: {cause}".
std::string setup_error_text(std::string_view cause);

}  // namespace tq::app
