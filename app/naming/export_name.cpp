#include "app/naming/export_name.hpp"

#include <fmt/format.h>

namespace tq::app {
namespace {

void replace_all(std::string& text, std::string_view token, std::string_view with) {
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + with.size())) {
    text.replace(at, token.size(), with);
  }
}

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::string expand_export_name(std::string_view pattern, std::string_view job, std::string_view preset,
                               const std::optional<std::string>& customer, const std::tm& now) {
  const std::string date = fmt::format("{:04}{:02}{:02}", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
  const std::string time = fmt::format("{:02}{:02}", now.tm_hour, now.tm_min);
  std::string name(trimmed(pattern));
  if (name.empty()) name = kDefaultExportNamePattern;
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

}  // namespace tq::app
