// The reading of /proc/self/maps lines that the fatal signals' handler places an instruction by.
#include "app/state/code_place.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tq::app {
namespace {

TEST(CodePlace, MapsLines) {
  struct Case {
    const char* line;
    std::optional<MapsLine> want;  // none: not read
    const char* path = "";
  } cases[] = {
      {"55d4c3a00000-55d4c3a21000 r-xp 00002000 08:01 1835021                    /usr/bin/tessaran",
       MapsLine{0x55d4c3a00000, 0x55d4c3a21000, 0x2000, 1835021, nullptr}, "/usr/bin/tessaran"},
      // An anonymous mapping: no inode, no path.
      {"7ffd1c000000-7ffd1c021000 rw-p 00000000 00:00 0 ", MapsLine{0x7ffd1c000000, 0x7ffd1c021000, 0, 0, nullptr}, ""},
      {"7ffd1c000000-7ffd1c021000 rw-p 00000000 00:00 0                          [stack]",
       MapsLine{0x7ffd1c000000, 0x7ffd1c021000, 0, 0, nullptr}, "[stack]"},
      // A path with spaces is read to the end of the line.
      {"7f0000001000-7f0000002000 r--p 0000a000 fd:02 42 /home/a b/lib x.so", MapsLine{0x7f0000001000, 0x7f0000002000, 0xa000, 42, nullptr},
       "/home/a b/lib x.so"},
      {"", std::nullopt},
      {"55d4c3a00000 r-xp 00002000 08:01 1 /x", std::nullopt},   // no end address
      {"55d4c3a00000-55d4c3a21000", std::nullopt},               // nothing after the range
      {"55d4c3a00000-55d4c3a21000 r-xp zz 08:01 1 /x", std::nullopt},  // no offset
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string text = c.line;
    MapsLine got;
    ASSERT_EQ(parse_maps_line(text.data(), got), c.want.has_value());
    if (!c.want) continue;
    EXPECT_EQ(got.start, c.want->start);
    EXPECT_EQ(got.end, c.want->end);
    EXPECT_EQ(got.offset, c.want->offset);
    EXPECT_EQ(got.inode, c.want->inode);
    EXPECT_STREQ(got.path, c.path);
  }
}

// An address no file maps is given as a plain address; one in this test's own code as this
// executable and an offset inside it.
TEST(CodePlace, PlacesAnAddress) {
  FixedLine unmapped;
  add_code_place(unmapped, 0x10);
  EXPECT_EQ(std::string(unmapped.bytes.data(), unmapped.size), "0x10");

  FixedLine own;
  add_code_place(own, reinterpret_cast<std::uintptr_t>(&parse_maps_line));
  const std::string place(own.bytes.data(), own.size);
  EXPECT_NE(place.find("+0x"), std::string::npos) << place;
  EXPECT_EQ(place.rfind('/', 0), 0u) << place;
}

}  // namespace
}  // namespace tq::app
