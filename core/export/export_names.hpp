#pragma once
// The names of an export's files: "{job}_{preset}" (shortened when a name would be too long for
// the file system), each sheet's "_seg{:02}_{dpi}" with ".pdf" and its cut files' endings, and
// "_preview.png"; and whether a folder already holds files of an export name. Knows names only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/export_options/export_options.hpp"
#include "core/job/records.hpp"

namespace tq::output {

/// The longest file name a file system takes, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;
/// The longest "{job}_{preset}" part of a shortened name: room is left for the longest sheet
/// suffix there can be ("_seg" and "_" with two 10-digit numbers, then "_cut.svg").
inline constexpr std::size_t kShortNamePartBytes = kMaxFileNameBytes - 33;

/// The "{job}_{preset}" part that every file name of the export begins with: the sanitised job
/// and preset names joined by "_". When one of the export's names would be longer than
/// kMaxFileNameBytes with it, the part is shortened for all of them to kShortNamePartBytes at
/// most (`short_name_part`); names that fit are never changed.
std::string export_name_part(const ExportOptions& options);

/// The shortened "{job}_{preset}" of two sanitised names: the job name loses a run from its middle
/// (so its end, a "-2" or a date and time, stays), the preset name its end when it takes more
/// than its share; neither is cut inside a UTF-8 sequence.
std::string short_name_part(std::string_view job, std::string_view preset);

/// What an export of this job and preset reserves in its folder before it takes the name
/// (core/files/name_reservation.hpp): "{job}_{preset}" of the sanitised names, shortened as a long
/// one's files are.
std::string export_reservation_part(std::string_view job_name, std::string_view preset_name);

/// Whether the folder holds any entry whose name starts with "{job}_{preset}_" (sanitised names,
/// the part shortened or not); false when it cannot be listed.
bool export_prefix_exists(const std::string& folder, std::string_view job_name, std::string_view preset_name);

/// "{job}_{preset}_seg{:02}_{dpi}" of a sheet, without its ending, for that name part.
std::string sheet_file_base(const ExportOptions& options, const job::Sheet& sheet, std::string_view name_part);

/// The preview's file name for that name part: "{job}_{preset}_preview.png".
std::string preview_file_name(std::string_view name_part);

}  // namespace tq::output
