#pragma once
// A set of files whose commit a kill cut off, made the way the killed writer leaves it: the earlier
// files of the set's names, the set's complete journal, its first file renamed already and the
// others still under their temporary names. Also journals written byte by byte, for tests that
// plant one.

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/files/staged_file.hpp"
#include "core/files/writer_identity.hpp"

namespace tq::testing {

/// A journal's bytes: the head line, each entry's fields ended by a NUL byte, and "end".
inline std::string journal_bytes(const std::vector<std::vector<std::string>>& entries,
                                 std::string_view head = "tessaran file set 2\n") {
  std::string out(head);
  for (const auto& entry : entries) {
    for (const std::string& field : entry) {
      out += field;
      out += '\0';
    }
  }
  out += "end";
  out += '\0';
  return out;
}

/// The name of `writer`'s journal (with tag `tag`).
inline std::string journal_name(const files::WriterIdentity& writer, std::uint64_t tag = 0x5e75e75e75e75e75ull) {
  return files::part_file_name("tessaran-set", writer, tag);
}

inline void put_file(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

/// Every file of the folder by name, with its bytes.
inline std::map<std::string, std::string> folder_texts(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out[e.path().filename().string()] = file_text(e.path());
  return out;
}

/// The set "sheet1.pdf" … "sheet{n}.pdf": "old {i}" before, "new {i}" once published.
struct CrashedSet {
  int files = 3;

  std::string name(int i) const { return fmt::format("sheet{}.pdf", i); }
  std::map<std::string, std::string> whole(std::string_view which) const {
    std::map<std::string, std::string> out;
    for (int i = 1; i <= files; ++i) out[name(i)] = fmt::format("{} {}", which, i);
    return out;
  }

  /// Lays the set in `dir` as `writer` leaves it when killed after its first rename.
  void put(const std::filesystem::path& dir, const files::WriterIdentity& writer) const {
    std::vector<std::vector<std::string>> entries;
    for (int i = 1; i <= files; ++i) {
      const std::string temp = files::part_file_name(name(i), writer, 0x1000 + static_cast<std::uint64_t>(i));
      entries.push_back({"file", temp, name(i)});
      put_file(dir / (i == 1 ? name(i) : temp), fmt::format("new {}", i));
      if (i != 1) put_file(dir / name(i), fmt::format("old {}", i));
    }
    put_file(dir / journal_name(writer), journal_bytes(entries));
  }
};

}  // namespace tq::testing
