// The naming cases of tests/fixtures/naming_cases.json, which the page's tests read too: the
// export-name pattern with the customer a job takes, and the CSV report's file name as the page
// asks for it and as the writer fits it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/naming/export_name.hpp"
#include "core/json/json.hpp"

namespace tq::app {
namespace {

const json::Value& member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (m == nullptr) throw std::runtime_error(fmt::format("fixture: no member {}", key));
  return *m;
}
std::string text(const json::Value& v, std::string_view key) {
  const std::string* s = member(v, key).as_string();
  if (s == nullptr) throw std::runtime_error(fmt::format("fixture: {} is no text", key));
  return *s;
}
int number(const json::Value& v, std::string_view key) {
  const json::Number* n = member(v, key).as_number();
  if (n == nullptr) throw std::runtime_error(fmt::format("fixture: {} is no number", key));
  return static_cast<int>(n->u);
}
const json::Array& list(const json::Value& v, std::string_view key) {
  const json::Array* a = member(v, key).as_array();
  if (a == nullptr) throw std::runtime_error(fmt::format("fixture: {} is no list", key));
  return *a;
}

/// The table, read once; a fixture that is no JSON reads as null and fails the first lookup.
const json::Value& naming_cases() {
  static const json::Value cases = [] {
    std::ifstream in(std::filesystem::path(TQ_SOURCE_DIR) / "tests/fixtures/naming_cases.json");
    std::stringstream all;
    all << in.rdbuf();
    return json::parse(all.str()).value_or(json::Value{});
  }();
  return cases;
}

TEST(ExportName, ExpandsThePatternWithTheCustomerOfTheFirstItemThatHasOne) {
  const json::Value& cases = naming_cases();
  const json::Value& now = member(cases, "now");
  std::tm t{};
  t.tm_year = number(now, "year") - 1900, t.tm_mon = number(now, "month") - 1, t.tm_mday = number(now, "day");
  t.tm_hour = number(now, "hour"), t.tm_min = number(now, "minute");
  const json::Array& names = list(cases, "exportNames");
  ASSERT_FALSE(names.empty());
  for (const json::Value& c : names) {
    std::vector<job::JobItem> items;
    for (const json::Value& customer : list(c, "customers")) {
      job::JobItem item;
      if (const std::string* given = customer.as_string()) item.customer = *given;
      items.push_back(item);
    }
    EXPECT_EQ(expand_export_name(text(c, "pattern"), text(c, "job"), text(c, "preset"), naming_customer(items), t),
              text(c, "name"))
        << text(c, "pattern") << " / " << text(c, "job");
  }
  EXPECT_EQ(expand_export_name("{job}", "J", "P", std::nullopt), "J");
}

TEST(ExportName, ReportNamesAreThePagesAndFitTheFileSystemLikeTheSheets) {
  const json::Array& reports = list(naming_cases(), "reports");
  ASSERT_FALSE(reports.empty());
  for (const json::Value& c : reports) {
    const std::string name = text(c, "name"), preset = text(c, "preset"), sent = text(c, "sent");
    const std::string written = text(c, "written");
    EXPECT_EQ(report_name_part(name) + "_" + report_name_part(preset) + "_report.csv", sent) << name;
    EXPECT_EQ(fitted_report_path("/out/" + sent, preset), "/out/" + written) << name;
    EXPECT_LE(written.size(), 255u) << name;
    if (sent.size() <= 255) {
      EXPECT_EQ(written, sent) << "a name that fits is kept: " << name;
    }
  }
  // A file name of another form loses a run from its middle; a bare name stays bare.
  const std::string odd(300, 'a');
  const std::string fitted = fitted_report_path(odd + ".csv", "DTF 60");
  EXPECT_LE(fitted.size(), 255u);
  EXPECT_TRUE(fitted.ends_with("a.csv"));
  EXPECT_EQ(fitted_report_path("x_DTF_60_report.csv", "DTF 60"), "x_DTF_60_report.csv");
}

}  // namespace
}  // namespace tq::app
