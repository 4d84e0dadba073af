// A writer of one set of files, for tests of two writers publishing into one folder at once:
// "set_writer FOLDER TAG COUNT [replace|reverse]" (a set whose files may replace those of their
// names; or one staged, and so renamed, from the last file to the first) stages "sheet1.pdf" … "sheet{COUNT}.pdf" in FOLDER, each holding
// "{TAG} {i}", prints "staged" and waits for a line on its input; then it commits the set, prints
// "published" and ends with 0. Any failure: its text, 1.
#include <cstdlib>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "core/files/file_set.hpp"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  const std::filesystem::path folder = argv[1];
  const std::string tag = argv[2];
  const int count = std::atoi(argv[3]);
  const std::string mode = argc == 5 ? argv[4] : "";
  const bool replaces = mode == "replace";
  tq::files::FileSet set(folder, replaces ? tq::files::Replacing::Allowed : tq::files::Replacing::Never);
  for (int n = 1; n <= count; ++n) {
    const int i = mode == "reverse" ? count + 1 - n : n;
    const std::string bytes = fmt::format("{} {}", tag, i);
    const auto added = set.add(folder / fmt::format("sheet{}.pdf", i),
                               std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!added) {
      std::cout << added.error() << std::endl;
      return 1;
    }
  }
  std::cout << "staged" << std::endl;
  std::string line;
  std::getline(std::cin, line);
  if (auto committed = set.commit(); !committed) {
    std::cout << committed.error() << std::endl;
    return 1;
  }
  std::cout << "published" << std::endl;
  return 0;
}
