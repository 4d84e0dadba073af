#include "core/image/page_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <utility>

namespace tq::image {
namespace {

constexpr std::size_t kPage = 4096;

// Written bytes, and how many of them read as zero afterwards.
std::size_t zeros(const PageBuffer& b, std::size_t from, std::size_t to) {
  return static_cast<std::size_t>(std::count(b.data() + from, b.data() + to, std::uint8_t{0}));
}

TEST(PageBuffer, ReleaseRangeGivesBackOnlyTheWholePagesInside) {
  // Small and huge-page sized buffers; ranges on page edges, inside one page, across the end.
  struct Case {
    std::size_t size, from, to;
    std::size_t zero_from, zero_to;  // the pages that must read zero
  };
  const Case cases[] = {
      {16 * kPage, 2 * kPage, 5 * kPage, 2 * kPage, 5 * kPage},
      {16 * kPage, 2 * kPage + 1, 5 * kPage - 1, 3 * kPage, 4 * kPage},
      {16 * kPage, 3 * kPage + 10, 3 * kPage + 20, 0, 0},            // no whole page: nothing
      {16 * kPage, 14 * kPage, 40 * kPage, 14 * kPage, 16 * kPage},  // clipped at the end
      {(6u << 20) + 100, 2u << 20, 4u << 20, 2u << 20, 4u << 20},
  };
  for (const Case& c : cases) {
    PageBuffer b(c.size);
    std::fill(b.data(), b.data() + b.size(), std::uint8_t{7});
    b.release_range(c.from, c.to);
    EXPECT_EQ(zeros(b, 0, c.zero_from == c.zero_to ? b.size() : c.zero_from), 0u) << c.from << ".." << c.to;
    if (c.zero_from != c.zero_to) {
      EXPECT_EQ(zeros(b, c.zero_from, c.zero_to), c.zero_to - c.zero_from) << c.from << ".." << c.to;
      EXPECT_EQ(zeros(b, c.zero_to, b.size()), 0u) << c.from << ".." << c.to;
    }
    // The pages given back are usable again.
    b[c.zero_from] = 9;
    EXPECT_EQ(b[c.zero_from], 9);
  }
  PageBuffer empty;
  empty.release_range(0, 100);  // nothing to give back
  EXPECT_EQ(empty.data(), nullptr);
}

}  // namespace
}  // namespace tq::image
