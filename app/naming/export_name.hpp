#pragma once
// The names exports give their files from operator text: the export file-name pattern that
// exports without an operator (batch export, hot folders) put in place of a job name, from the
// pattern of the settings with the tokens {job}, {preset}, {customer}, {date} and {time}, the
// customer a job's name takes, and the CSV cost report's file name, which the page builds from
// the export name and the writer fits to the file system like the sheets' names. The pattern
// changes no other character: sheet output makes the name safe when it builds file names from it.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/job/records.hpp"

namespace tq::app {

/// The pattern used when the settings' pattern is empty or only white space.
inline constexpr std::string_view kDefaultExportNamePattern = "{job}_{date}-{time}";

/// The pattern, trimmed, with every "{job}", then "{preset}", "{customer}" (nothing when there is
/// none), "{date}" ("%Y%m%d") and "{time}" ("%H%M") replaced, each step on the result of the one
/// before, at the local time `now`.
std::string expand_export_name(std::string_view pattern, std::string_view job, std::string_view preset,
                               const std::optional<std::string>& customer, const std::tm& now);
/// The same at the local time of the call.
std::string expand_export_name(std::string_view pattern, std::string_view job, std::string_view preset,
                               const std::optional<std::string>& customer);

/// The customer a job's export name takes: that of the first item, in item order, with a customer
/// that is not empty (an empty customer is none, as the editor stores it); none when no item has one.
std::optional<std::string> naming_customer(const std::vector<job::JobItem>& items);

/// A part of the report's file name from operator text: every run of characters other than ASCII
/// letters, digits, "_", "." and "-" becomes one "_" (the page builds the report's path so).
std::string report_name_part(std::string_view text);

/// The path the CSV cost report is written to for the path asked for: the same path when its file
/// name fits the file system, else its file name shortened like the sheets' (the export name
/// loses a run from its middle, the preset's part its end, see output::short_name_part), the
/// "_report.csv" ending kept. `presetName` is the report's preset as the operator named it.
std::string fitted_report_path(std::string_view path, std::string_view presetName);

}  // namespace tq::app
