/*
 * Builds the file names of exports and of the CSV cost report from operator text. The first
 * overload of the pattern expansion does all the work on a given time; the second only supplies
 * the local time of the call. The report path is shortened only when its file name is too long,
 * and finds the preset's part by cleaning the preset name in the same way as the path's builder.
 * Nothing here keeps state between calls.
 */
#include "app/naming/export_name.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "core/export/export.hpp"
#include "core/text/file_name.hpp"

namespace tq::app {
namespace {

// The search resumes behind the inserted text, so a job named "{job}" is inserted once and not
// expanded again, and the loop ends. The token must not be empty, since an empty one is found at
// every position.
void replace_all(std::string& text, std::string_view token, std::string_view with) {
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + with.size())) {
    text.replace(at, token.size(), with);
  }
}

// Returns a view into the argument, so the text behind it must outlive the result.
std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::string expand_export_name(std::string_view pattern, std::string_view job, std::string_view preset,
                               const std::optional<std::string>& customer, const std::tm& now) {
  // std::tm counts years from 1900 and months from 0: tm_year 125, tm_mon 2, tm_mday 7 gives
  // "20250307".
  const std::string date = fmt::format("{:04}{:02}{:02}", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
  const std::string time = fmt::format("{:02}{:02}", now.tm_hour, now.tm_min);
  std::string name(trimmed(pattern));
  if (name.empty()) name = kDefaultExportNamePattern;
  // The order shows in the result: a job name holding "{date}" gets the date put in by the later
  // step, while a customer holding "{job}" keeps it as text.
  replace_all(name, "{job}", job);
  replace_all(name, "{preset}", preset);
  replace_all(name, "{customer}", customer.value_or(""));
  replace_all(name, "{date}", date);
  replace_all(name, "{time}", time);
  return name;
}

std::string expand_export_name(std::string_view pattern, std::string_view job, std::string_view preset,
                               const std::optional<std::string>& customer) {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return expand_export_name(pattern, job, preset, customer, local);
}

std::optional<std::string> naming_customer(const std::vector<job::JobItem>& items) {
  for (const job::JobItem& item : items) {
    if (item.customer && !item.customer->empty()) return item.customer;
  }
  return std::nullopt;
}

std::string report_name_part(std::string_view text) {
  const auto kept = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
  };
  std::string part;
  part.reserve(text.size());
  // Either branch moves i on by at least one byte, so the loop ends; "a  b/c" becomes "a_b_c".
  for (std::size_t i = 0; i < text.size();) {
    if (kept(text[i])) {
      part += text[i++];
      continue;
    }
    part += '_';
    while (i < text.size() && !kept(text[i])) ++i;
  }
  return part;
}

std::string fitted_report_path(std::string_view path, std::string_view presetName) {
  namespace fs = std::filesystem;
  constexpr std::string_view kEnding = "_report.csv";
  const fs::path asked{std::string(path)};
  const std::string file = asked.filename().string();
  if (file.size() <= output::kMaxFileNameBytes) return std::string(path);
  // "{name}_{preset}_report.csv" as the page builds it: the two parts shortened as the sheets'
  // "{job}_{preset}" are. A name of another form loses a run from the middle of its stem.
  const bool report = file.ends_with(kEnding);
  const std::string_view stem = std::string_view(file).substr(0, file.size() - (report ? kEnding.size() : 0));
  const std::string preset = "_" + report_name_part(presetName);
  std::string shortened;
  // The preset carries its leading "_" here, so "Job_Film_report.csv" with preset "Film" splits
  // into "Job" and "Film". The strict size test keeps the name part from being empty.
  if (report && stem.ends_with(preset) && stem.size() > preset.size()) {
    shortened = output::short_name_part(stem.substr(0, stem.size() - preset.size()), preset.substr(1));
  } else {
    shortened = output::shorten_in_middle(stem, output::kShortNamePartBytes);
  }
  // Only the file name changes, the folder stays. The ending is added after shortening, so it
  // cannot be cut.
  return (asked.parent_path() / (shortened + (report ? std::string(kEnding) : std::string()))).string();
}

}  // namespace tq::app
