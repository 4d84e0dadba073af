/*
 * Writes real archives to a test folder and checks them from two sides: raw header bytes at fixed
 * offsets, and what ZipReader returns. The failure tests write a good archive, patch bytes in
 * memory, write it back and compare the error text of the first failing step. Writing follows a
 * fixed order: add the entries, finish the ZipWriter, then close the ZipOutputFile beneath it.
 */
#include "core/job/zip_archive.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/core/job/zip_bytes.hpp"
#include "tests/support/test_folder.hpp"

namespace tq::job {
namespace {

using test::bytes_of;
using test::get16;
using test::get32;
using test::put16;
using test::put32;
using test::read_file;
using test::write_file;

// Shares the steps of writing, opening and reading an archive among the tests.
class ZipArchive : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name) {
    return tq::testing::test_folder("zip") / name;
  }

  // Writes an archive of the given entries and returns its path.
  std::filesystem::path write(const std::vector<std::tuple<std::string, std::string, ZipMethod>>& entries) {
    // The same file name is used on each call and truncated, so a second write replaces the
    // archive from the first.
    const auto path = file("a.zip");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    ZipOutputFile out(fd);
    ZipWriter zip(out);
    for (const auto& [name, data, method] : entries) EXPECT_TRUE(zip.add(name, bytes_of(data), method).has_value());
    // The order matters: finish adds the central directory to the output, so it must come before
    // close.
    EXPECT_TRUE(zip.finish().has_value());
    EXPECT_TRUE(out.close().has_value());
    return path;
  }

  static std::expected<ZipReader, std::string> open(const std::filesystem::path& path) {
    // The leading :: is needed, since this member's own name hides the POSIX call.
    return ZipReader::open(::open(path.c_str(), O_RDONLY));
  }

  // Reads every entry of the archive; the first failure's text, or "" when all read.
  static std::string read_all(const std::filesystem::path& path) {
    // An archive can fail on opening or on reading an entry; both kinds end up as one text, so
    // callers need not know which step refused it.
    auto zip = open(path);
    if (!zip) return zip.error();
    for (std::size_t i = 0; i < zip->entries().size(); ++i) {
      if (auto data = zip->read_entry(i); !data) return data.error();
    }
    return "";
  }
};

TEST_F(ZipArchive, HeadersCarryTheFixedChoices) {
  // 5000 equal characters compress to well under the 100 bytes checked below, which shows that the
  // data was really deflated.
  const std::string manifest(5000, 'm');
  const auto path = write({{"manifest.json", manifest, ZipMethod::Deflated},
                           {"assets/abc", "raw bytes", ZipMethod::Stored},
                           {"assets/\xc3\xa9t\xc3\xa9", "x", ZipMethod::Stored}});
  const auto raw = read_file(path);

  // Local header of the manifest at offset 0.
  ASSERT_EQ(get32(raw, 0), 0x04034b50u);
  EXPECT_EQ(get16(raw, 6), 0u);       // flags: ASCII name, no encryption, no data descriptor
  EXPECT_EQ(get16(raw, 8), 8u);       // deflate
  EXPECT_EQ(get16(raw, 10), 0x0000u);  // DOS time
  EXPECT_EQ(get16(raw, 12), 0x0021u);  // DOS date 1980-01-01
  EXPECT_EQ(get16(raw, 28), 0u);       // no extra field

  // End record: no ZIP64 records before it, no comment.
  const std::size_t end = raw.size() - 22;
  ASSERT_EQ(get32(raw, end), 0x06054b50u);
  // A ZIP64 locator takes 20 bytes and would sit directly before the end record.
  EXPECT_NE(get32(raw, end - 20), 0x07064b50u);
  EXPECT_EQ(get16(raw, end + 10), 3u);
  EXPECT_EQ(get16(raw, end + 20), 0u);

  // Central directory entries.
  std::size_t at = get32(raw, end + 16);
  // Pairs of method and flags, in the order written. Bit 0x0800 marks a UTF-8 name and is expected
  // just for the entry whose name is not ASCII.
  const std::vector<std::pair<unsigned, unsigned>> expected = {{8, 0}, {0, 0}, {0, 0x0800}};
  for (const auto& [method, flags] : expected) {
    ASSERT_EQ(get32(raw, at), 0x02014b50u);
    EXPECT_EQ(get16(raw, at + 4) >> 8, 3u);  // made by Unix
    EXPECT_EQ(get16(raw, at + 8), flags);
    EXPECT_EQ(get16(raw, at + 10), method);
    EXPECT_EQ(get16(raw, at + 12), 0u);
    EXPECT_EQ(get16(raw, at + 14), 0x0021u);
    EXPECT_EQ(get16(raw, at + 30), 0u);  // extra
    EXPECT_EQ(get16(raw, at + 32), 0u);  // comment
    // The upper half holds the Unix mode: 0x81A4 is octal 100644, a regular file with permissions
    // 0644.
    EXPECT_EQ(get32(raw, at + 38), 0x81A40000u);
    // A central entry is 46 fixed bytes plus its name. Extra field and comment were checked to be
    // empty, so the name length alone leads to the next entry.
    at += 46 + get16(raw, at + 28);
  }

  auto zip = open(path);
  ASSERT_TRUE(zip.has_value()) << zip.error();
  ASSERT_EQ(zip->entries().size(), 3u);
  EXPECT_LT(zip->entries()[0].compressedSize, 100u);
  auto back = zip->read_entry(0);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::string(back->begin(), back->end()), manifest);
  // Lookup gives the index of the entry and is case-sensitive, as the next line shows.
  EXPECT_EQ(zip->find("assets/\xc3\xa9t\xc3\xa9"), 2u);
  EXPECT_FALSE(zip->find("Manifest.json").has_value());
}

TEST_F(ZipArchive, ManyEntriesGetTheZip64EndRecords) {
  const auto path = file("many.zip");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ZipOutputFile out(fd);
  ZipWriter zip(out);
  // One more than a 16-bit entry count can hold, so the plain end record shows 0xFFFF and the real
  // count has to come from the ZIP64 records.
  constexpr std::size_t kCount = 65536;
  for (std::size_t i = 0; i < kCount; ++i) {
    // Just the last entry has data. Reading it back shows that the directory is followed to its
    // very end.
    ASSERT_TRUE(zip.add(std::to_string(i), bytes_of(i == kCount - 1 ? "last" : ""), ZipMethod::Stored).has_value());
  }
  ASSERT_TRUE(zip.finish().has_value());
  ASSERT_TRUE(out.close().has_value());

  const auto raw = read_file(path);
  const std::size_t end = raw.size() - 22;
  EXPECT_EQ(get16(raw, end + 10), 0xFFFFu);
  EXPECT_EQ(get32(raw, end - 20), 0x07064b50u);

  auto back = open(path);
  ASSERT_TRUE(back.has_value()) << back.error();
  ASSERT_EQ(back->entries().size(), kCount);
  auto last = back->read_entry(kCount - 1);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(std::string(last->begin(), last->end()), "last");
}

TEST_F(ZipArchive, EntriesOf4GiBAreRefusedBeforeTheirBytesAreRead) {
  const auto path = file("big.zip");
  ZipOutputFile out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  ZipWriter zip(out);
  // The size alone decides; the bytes behind the span are never touched.
  static const std::uint8_t byte = 0;
  // 2^32 bytes is the first size that no longer fits a 32-bit size field. The span claims that
  // length over a single byte, so reading past the first would leave the object.
  const std::span<const std::uint8_t> huge(&byte, std::size_t{1} << 32);
  auto added = zip.add("assets/big", huge, ZipMethod::Stored);
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error(), "Large file option has not been set - use .large_file(true) in options");
}

// Damage made to a written archive, and the text its reading fails with.
struct Damage {
  const char* name;
  // Changes the bytes in place and may also resize them; centralAt is the position of the central
  // directory before the damage.
  void (*apply)(std::vector<std::uint8_t>& raw, std::size_t centralAt);
  const char* text;  // exact, or a prefix when it ends in ':'
};

// Relies on an intact end record without a comment, so it has to be called before the damage is
// done.
std::size_t central_of(const std::vector<std::uint8_t>& raw) { return get32(raw, raw.size() - 22 + 16); }

// The archive holds one stored entry "a" with data "abc". Its data begins after the 30-byte local
// header and the one-byte name, so 30 + 1 + 2 hits the "c". In the central entry, offset 8 is the
// flags, 10 the method, 20 the compressed size and 24 the uncompressed size.
const Damage kDamages[] = {
    {"not a zip", [](auto& raw, std::size_t) { raw.assign(100, 'x'); }, "invalid Zip archive:"},
    {"empty file", [](auto& raw, std::size_t) { raw.clear(); }, "invalid Zip archive:"},
    {"truncated", [](auto& raw, std::size_t) { raw.resize(raw.size() / 2); }, "invalid Zip archive:"},
    {"bad crc of stored data", [](auto& raw, std::size_t) { raw[30 + 1 + 2] ^= 0xFF; }, "Invalid checksum"},
    {"encrypted entry", [](auto& raw, std::size_t at) { put16(raw, at + 8, 1); }, "unsupported Zip archive:"},
    {"unknown method", [](auto& raw, std::size_t at) { put16(raw, at + 10, 12); }, "compression method not supported: 12"},
    {"bad local header", [](auto& raw, std::size_t) { put32(raw, 0, 0x12345678); }, "invalid Zip archive:"},
    {"bad central header", [](auto& raw, std::size_t at) { put32(raw, at, 0); }, "invalid Zip archive:"},
    {"multi-disk", [](auto& raw, std::size_t) { put16(raw, raw.size() - 22 + 4, 1); }, "unsupported Zip archive:"},
    {"stored size claims more than the file",
     [](auto& raw, std::size_t at) {
       // Both sizes get the same value, so the entry does not count as one whose sizes differ and
       // fails for reaching beyond the file.
       put32(raw, at + 20, 0xFFFFFFF0u);
       put32(raw, at + 24, 0xFFFFFFF0u);
     },
     "invalid Zip archive:"},
    {"stored sizes differ", [](auto& raw, std::size_t at) { put32(raw, at + 24, 2); }, "stored entry whose sizes differ"},
};

TEST_F(ZipArchive, DamagedArchivesFailWithTheirText) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    // A fresh archive for each case, so damage does not carry over to the next one.
    const auto path = write({{"a", "abc", ZipMethod::Stored}});
    auto raw = read_file(path);
    damage.apply(raw, central_of(raw));
    write_file(path, raw);
    const std::string text = read_all(path);
    const std::string want = damage.text;
    // The colon marks a prefix: some detail must follow after a space, and its wording is left
    // open.
    if (want.ends_with(':')) {
      EXPECT_TRUE(text.starts_with(want + " ")) << text;
    } else {
      EXPECT_EQ(text, want);
    }
  }
}

TEST_F(ZipArchive, InflateStopsAtTheDeclaredSize) {
  const std::string data(100000, 'z');
  struct Case {
    const char* name;
    std::uint32_t declared;
    const char* text;
  };
  // The real size is 100000 bytes. A declared size of 0 is not taken to mean an empty entry: data
  // beyond it is still an error.
  const Case cases[] = {
      {"declared smaller", 1000, "entry data is longer than its declared size"},
      {"declared larger", 200000, "entry data is shorter than its declared size"},
      {"declared near 4 GiB", 0xFFFFFFF0u, "entry data is shorter than its declared size"},
      {"declared empty", 0, "entry data is longer than its declared size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = write({{"m", data, ZipMethod::Deflated}});
    auto raw = read_file(path);
    // Just the size in the central directory is changed, while the local header keeps the true
    // one. The errors show that the reader goes by the directory.
    put32(raw, central_of(raw) + 24, c.declared);
    write_file(path, raw);
    EXPECT_EQ(read_all(path), c.text);
  }
  // Cut deflate data: the stream ends before its final block.
  const auto path = write({{"m", data, ZipMethod::Deflated}});
  auto raw = read_file(path);
  const std::size_t at = central_of(raw);
  // Halves the compressed size in the directory and leaves the declared size right, so the input
  // runs out before the output is complete.
  put32(raw, at + 20, get32(raw, at + 20) / 2);
  write_file(path, raw);
  EXPECT_EQ(read_all(path), "entry data ends inside its deflate stream");
}

}  // namespace
}  // namespace tq::job
