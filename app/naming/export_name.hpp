#pragma once
// The export file-name pattern: the name that exports without an operator (batch export, hot
// folders) give their output in place of a job name, from the pattern of the settings with the
// tokens {job}, {preset}, {customer}, {date} and {time}. Changes no other character: sheet output
// makes the name safe when it builds file names from it.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace tq::app
