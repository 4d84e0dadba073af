/*
 * Checks the history store, which keeps its records in memory and writes the list to a JSON file
 * on each change, and the CSV made from it. The tests change a store through add_history and
 * clear_history, then compare list_history with what the file gives when read again. The CSV is
 * checked as text from history_csv, and the export test compares its files with that same
 * function's output.
 */
#include "app/stores/history.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tests/app/stores/store_dir.hpp"

namespace tq::stores {
namespace {

using payloads::HistoryRecord;
using test::fresh_dir;
using test::read_file;

constexpr std::string_view kHeader =
    "timestamp,job,preset,sheets,roll_length_m,area_m2,waste_pct,material_cost,currency\n";

// Records differ only in their timestamp, which is enough to tell which ones were kept.
HistoryRecord record(std::int64_t ts) { return HistoryRecord{ts, "job", "DTF", 1, std::nullopt, std::nullopt, 0, 0, "EUR"}; }

TEST(History, TheCapKeepsTheNewest5000) {
  const auto path = fresh_dir() / "history.json";
  std::vector<HistoryRecord> full;
  // The store starts full with timestamps 0 to 4999. Adding 5000 must push out 0 alone, so the
  // list runs from 1 to 5000, in memory and in the file.
  for (std::int64_t i = 0; i < 5000; ++i) full.push_back(record(i));
  HistoryStore store(path, full);
  ASSERT_TRUE(add_history(store, record(5000)).has_value());
  const auto list = list_history(store);
  ASSERT_EQ(list.size(), 5000u);
  EXPECT_EQ(list.front().ts, 1);
  EXPECT_EQ(list.back().ts, 5000);
  EXPECT_EQ(load_json<std::vector<HistoryRecord>>(path), list);
}

TEST(History, ClearWritesAnEmptyListEvenWhenEmpty) {
  const auto path = fresh_dir() / "history.json";
  HistoryStore store(path, {});
  // No file exists yet, so this shows that clearing an already empty store still writes one.
  ASSERT_TRUE(clear_history(store).has_value());
  EXPECT_EQ(read_file(path), "[]");
  ASSERT_TRUE(add_history(store, record(1)).has_value());
  ASSERT_TRUE(clear_history(store).has_value());
  EXPECT_TRUE(list_history(store).empty());
  EXPECT_EQ(read_file(path), "[]");
}

TEST(History, ChangesFromManyThreadsAllReachTheFile) {
  const auto path = fresh_dir() / "history.json";
  HistoryStore store(path, {});
  std::vector<std::thread> threads;
  // Six threads add 20 records each, 120 in all. The timestamps t * 100 + i never collide, and a
  // lost update would show in the count.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(add_history(store, record(t * 100 + i)).has_value());
    });
  }
  for (auto& thread : threads) thread.join();
  const auto list = list_history(store);
  EXPECT_EQ(list.size(), 120u);
  EXPECT_EQ(load_json<std::vector<HistoryRecord>>(path), list);  // the last write holds the last state
}

// Lengths are stored in millionths of a metre and printed with three decimals, areas in millionths
// of a millionth of a square metre with four. Waste is a fraction shown as a percentage, and cost
// is in hundredths: 0.125 gives 12.5 and 1999 gives 19.99. In the tie cases 62500 is exactly
// 0.0625 and goes down to 0.062, while 187500 is 0.1875 and goes up to 0.188. Commas, quotes and
// line feeds cause quoting; a carriage return alone does not.
TEST(History, CsvLines) {
  struct Case {
    const char* what;
    HistoryRecord r;
    std::string line;
  } cases[] = {
      {"absent length and area", {1700000000, "Job", "DTF roll 560 mm", 2, std::nullopt, std::nullopt, 0.125, 1999, "EUR"},
       "1700000000,Job,DTF roll 560 mm,2,,,12.5,19.99,EUR"},
      {"plain decimals", {1, "j", "p", 0, 1234567, 600000000000, 0.0, -50, "EUR"}, "1,j,p,0,1.235,0.6000,0.0,-0.50,EUR"},
      // 1.2345 is stored as 1.23449999...: the double decides, not its decimal text.
      {"just below a half", {1, "j", "p", 0, 1234500, std::nullopt, 0.0, 0, "X"}, "1,j,p,0,1.234,,0.0,0.00,X"},
      {"just above a half", {1, "j", "p", 0, 2500, std::nullopt, 0.0, 0, "X"}, "1,j,p,0,0.003,,0.0,0.00,X"},
      {"below a half after an odd digit", {1, "j", "p", 0, 5500, std::nullopt, 0.0, 0, "X"}, "1,j,p,0,0.005,,0.0,0.00,X"},
      // Exact ties round to the even digit.
      {"exact tie down", {1, "j", "p", 0, 62500, 31250000000, 0.0025, 0, "X"}, "1,j,p,0,0.062,0.0312,0.2,0.00,X"},
      {"exact tie up", {1, "j", "p", 0, 187500, 93750000000, 0.0075, 0, "X"}, "1,j,p,0,0.188,0.0938,0.8,0.00,X"},
      {"quoted texts", {-5, "a,b", "say \"hi\"", 4294967295u, std::nullopt, std::nullopt, 1.0, 1, "line\nfeed"},
       "-5,\"a,b\",\"say \"\"hi\"\"\",4294967295,,,100.0,0.01,\"line\nfeed\""},
      {"carriage return alone", {1, "a\rb", "p", 0, std::nullopt, std::nullopt, 0, 0, "X"}, "1,a\rb,p,0,,,0.0,0.00,X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(history_csv({c.r}), std::string(kHeader) + c.line + "\n");
  }
  // Without records the header line still stands.
  EXPECT_EQ(history_csv({}), kHeader);
}

TEST(History, ExportWritesTheCsvIntoItsFolderMadeAsNeededOrReportsWhyNot) {
  const auto dir = fresh_dir();
  HistoryStore store(dir / "history.json", {record(1), record(2)});
  ASSERT_TRUE(export_history_csv(store, dir / "h.csv").has_value());
  EXPECT_EQ(read_file(dir / "h.csv"), history_csv({record(1), record(2)}));

  // a folder not there yet is made, as an export makes its own
  ASSERT_TRUE(export_history_csv(store, dir / "missing" / "deeper" / "h.csv").has_value());
  EXPECT_EQ(read_file(dir / "missing" / "deeper" / "h.csv"), history_csv({record(1), record(2)}));

  // below a plain file there can be no folder
  std::ofstream(dir / "plain") << "x";
  // "plain" is a file, so the folders below it cannot be made. The export reports the system's
  // text, and the records in the store stay as they were.
  auto failed = export_history_csv(store, dir / "plain" / "sub" / "h.csv");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Not a directory");
  EXPECT_EQ(list_history(store).size(), 2u);
}

}  // namespace
}  // namespace tq::stores
