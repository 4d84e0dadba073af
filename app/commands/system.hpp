#pragma once
// tq_commands: the command bodies by concern and the command table that binds every command name
// to its route and body (command_table.hpp). Bodies are plain functions over the injected values
// and the arguments; they know nothing of transports.
//
// This file: the system commands: system_info, load_samples, publish_job_status, open_docs.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/payloads/replies.hpp"
#include "app/state/app.hpp"
#include "app/state/app_state.hpp"
#include "core/json/value.hpp"

namespace tq::app {

/// The largest compact JSON text of a published job status, in bytes.
inline constexpr std::size_t kMaxJobStatusBytes = 65536;

/// The application's version, this system's name, version and architecture, the web view's
/// version.
payloads::SystemInfo system_info(App& app);

/// The distribution's version: VERSION_ID of an os-release text (its quotes taken off), else the
/// kernel release.
std::string os_version_from(std::string_view os_release, std::string_view kernel_release);

/// Makes the three sample artworks (a circle, a star and a triangle, 300 DPI, cropped to their
/// shapes), writes their thumbnails into the cache's "thumbs" folder unless a file of that name is
/// there, adds them to `artworks` and answers them in that order. Fails only when the cache folder
/// is unknown.
std::expected<std::vector<job::Artwork>, std::string> load_samples(App& app, AppState& state);

/// Keeps `status` as the job status the order API serves; refuses one whose compact text is longer
/// than kMaxJobStatusBytes with "status snapshot too large" (the earlier one stays).
std::expected<void, std::string> publish_job_status(AppState& state, json::Value status);

/// Opens the documentation page `page` ("order-api" only) with the desktop's default handler:
/// resources/docs/order-api.html of the resource folder, else (development builds) of the source
/// tree.
std::expected<void, std::string> open_docs(App& app, const std::string& page);

}  // namespace tq::app
