#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/atomic_file.hpp"
#include "tests/support/test_folder.hpp"

namespace tq::files {
namespace {

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Final names up to the file system's limit of 255 bytes, also of characters of two and three
// bytes: the temporary name fits beside them, is one of ours, and the final file comes out whole.
TEST(PublishedFile, NamesUpToTheLimitGetATemporaryNameThatFitsAndIsOurs) {
  std::string two_byte_edge;  // 123 × "é" and "abcd.pdf": a cut inside "é" would leave a broken byte
  for (int i = 0; i < 123; ++i) two_byte_edge += "\u00e9";
  two_byte_edge += "abcd.pdf";
  std::string three_byte;
  for (int i = 0; i < 83; ++i) three_byte += "\u20ac";
  three_byte += "x.pdf";
  for (const std::string& name : {std::string("sheet.pdf"), std::string(251, 'n') + ".pdf", two_byte_edge, three_byte}) {
    SCOPED_TRACE(name.size());
    ASSERT_LE(name.size(), 255u);
    testing::ScratchDir dir;
    auto file = PublishedFile::create(dir.file(name));
    ASSERT_TRUE(file.has_value()) << file.error();
    const std::string temp = file->temp_path().filename().string();
    EXPECT_LE(temp.size(), 255u);
    EXPECT_EQ(part_file_pid(temp), ::getpid());
    // the name part is the final name, or its start cut before a whole character
    const std::string part = temp.substr(1, temp.rfind('.', temp.rfind('-')) - 1);
    ASSERT_TRUE(name.starts_with(part)) << temp;
    if (part.size() < name.size()) {
      EXPECT_NE(static_cast<unsigned char>(name[part.size()]) & 0xC0, 0x80) << temp;
    }
    const std::string bytes = "%PDF-1.7 whole";
    ASSERT_TRUE(file->write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())).has_value());
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{temp});
    ASSERT_TRUE(file->publish().has_value());
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{name});
    EXPECT_EQ(read(dir.file(name)), bytes);
  }
}

// A scratch file for another program: created private, never over an existing file.
TEST(NewFile, WritesAFreshPrivateFileAndRefusesAnExistingOne) {
  tq::testing::ScratchDir dir;
  const auto file = dir.file("in.png");
  const std::vector<std::uint8_t> bytes = {'p', 'n', 'g', 0, 255};
  ASSERT_TRUE(write_new_file(file, bytes));
  EXPECT_EQ(read(file), std::string("png\0\xff", 5));
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(write_new_file(file, std::vector<std::uint8_t>{'x'}).error(), "File exists");
  EXPECT_EQ(read(file), std::string("png\0\xff", 5));
  EXPECT_EQ(write_new_file(dir.file("missing/in.png"), bytes).error(), "No such file or directory");
}

}  // namespace
}  // namespace tq::files
